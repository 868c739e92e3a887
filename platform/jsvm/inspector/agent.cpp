// The V8 side of the inspector: one V8Inspector per isolate (V8 allows one debug
// delegate per isolate), made with the VM's first environment; one context group per
// environment, registered when the env is made so that V8 attributes to it every
// script compiled there; one endpoint target per environment whose inspector is open,
// and one V8InspectorSession per connected client.
//
// Messages from clients arrive on the endpoint's I/O thread and wait in the agent's
// Inbox. The script thread takes them out while a script runs (an isolate
// interrupt), while paused (runMessageLoopOnPause), while waiting for a debugger,
// when its event loop pumps the VM's task queue (jtServeIsolate), and otherwise at
// its next entry into the engine (jtServePending).
#include "inspector.h"

#include "endpoint.h"

#include <v8-inspector.h>
#include <v8.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jsvm::inspector {

namespace {

using v8_inspector::StringBuffer;
using v8_inspector::StringView;
using v8_inspector::V8Inspector;
using v8_inspector::V8InspectorSession;

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// V8 hands out Latin-1 or UTF-16; WebSocket text frames are UTF-8.
std::string toUtf8(const StringView& view) {
    std::string out;
    out.reserve(view.length());
    if (view.is8Bit()) {
        for (size_t i = 0; i < view.length(); ++i)
            appendUtf8(out, view.characters8()[i]);
        return out;
    }
    const uint16_t* s = view.characters16();
    const size_t n = view.length();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// A client's UTF-8 as the UTF-16 that V8's protocol parser reads; malformed
// sequences become U+FFFD rather than being read past.
std::u16string toUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t extra;
        uint32_t min;
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3, min = 0x10000;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= extra && i + j < in.size(); ++j) {
            const auto cc = static_cast<unsigned char>(in[i + j]);
            if ((cc & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (j <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += u'\uFFFD';
            i += j;
            continue;
        }
        i += j;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

StringView view(std::string_view s) {
    return StringView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
StringView view(const std::u16string& s) {
    return StringView(reinterpret_cast<const uint16_t*>(s.data()), s.size());
}

struct Event {
    enum class Kind { connected, message, disconnected };
    Kind kind;
    uint64_t client;
    std::string text;
    std::shared_ptr<ClientLink> link;
};

void onInterrupt(v8::Isolate* isolate, void* data);

// Holds a counter up, or a flag set, for as long as a scope runs, exceptions included.
class CountGuard {
public:
    explicit CountGuard(int& count) : count_(count) { ++count_; }
    ~CountGuard() { --count_; }
    CountGuard(const CountGuard&) = delete;
    CountGuard& operator=(const CountGuard&) = delete;

private:
    int& count_;
};

class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

// From the endpoint's I/O thread to the script thread. Shared by both: the I/O
// thread may still deliver events after the agent has gone, and they are dropped.
class Inbox final : public TargetEvents {
public:
    Inbox(v8::Isolate* isolate, uintptr_t agentKey) : isolate_(isolate), agentKey_(agentKey) {}

    void clientConnected(uint64_t clientId, std::shared_ptr<ClientLink> link) override {
        push(Event{Event::Kind::connected, clientId, std::string(), std::move(link)});
    }
    void clientMessage(uint64_t clientId, std::string message) override {
        push(Event{Event::Kind::message, clientId, std::move(message), nullptr});
    }
    void clientDisconnected(uint64_t clientId) override {
        push(Event{Event::Kind::disconnected, clientId, std::string(), nullptr});
    }

    // Script thread.
    bool pending() const { return pending_.load(std::memory_order_acquire); }

    bool tryPop(Event* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        return popLocked(out);
    }

    // False once the inbox is closed.
    bool waitPop(Event* out) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        return popLocked(out);
    }

    void interruptTaken() {
        std::lock_guard<std::mutex> lock(mutex_);
        interruptRequested_ = false;
    }

    // After this no event is queued and no interrupt requested: the isolate may go.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        queue_.clear();
        pending_.store(false, std::memory_order_release);
        cv_.notify_all();
    }

private:
    bool popLocked(Event* out) {
        if (closed_ || queue_.empty())
            return false;
        *out = std::move(queue_.front());
        queue_.pop_front();
        if (queue_.empty())
            pending_.store(false, std::memory_order_release);
        return true;
    }

    void push(Event event) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(std::move(event));
        pending_.store(true, std::memory_order_release);
        cv_.notify_all();
        // One interrupt in flight is enough. It may stay pending inside V8 until
        // script runs again; jtServePending empties the queue meanwhile. Requested
        // under the lock so that close() leaves no request behind it.
        if (!interruptRequested_) {
            interruptRequested_ = true;
            isolate_->RequestInterrupt(onInterrupt, reinterpret_cast<void*>(agentKey_));
        }
    }

    v8::Isolate* const isolate_;
    const uintptr_t agentKey_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> queue_;
    bool closed_ = false;
    bool interruptRequested_ = false;
    std::atomic<bool> pending_{false};
};

class IsolateInspector;
class EnvAgent;

// The endpoint side of an env while OH_JSVM_OpenInspector has it open: its target,
// the inbox its clients' messages wait in, and one V8InspectorSession per client,
// all attached to the env's existing context group.
class EnvAgent {
public:
    explicit EnvAgent(EnvInspector& env);
    ~EnvAgent();
    EnvAgent(const EnvAgent&) = delete;
    EnvAgent& operator=(const EnvAgent&) = delete;

    bool open(const std::string& host, uint16_t port, std::string* error);
    // True when it handled any event.
    bool serve();
    bool waitForDebugger(bool breakNextLine);
    void runPauseLoop();
    void quitPauseLoop() { quitPause_ = true; }
    void releaseWait() { waiting_ = false; }
    bool busy() const { return dispatching_ > 0 || pausing_ || waiting_; }
    // Any V8 session of this agent, including one whose client left while its
    // message is still on the stack.
    bool hasSessions() const { return !sessions_.empty(); }
    const std::string& targetId() const { return target_->id(); }
    Inbox& inbox() { return *inbox_; }

private:
    // Outgoing protocol messages, handed to the endpoint's I/O thread.
    class Channel final : public V8Inspector::Channel {
    public:
        explicit Channel(std::shared_ptr<ClientLink> link) : link_(std::move(link)) {}
        void sendResponse(int, std::unique_ptr<StringBuffer> message) override { send(*message); }
        void sendNotification(std::unique_ptr<StringBuffer> message) override { send(*message); }
        void flushProtocolNotifications() override {}

    private:
        void send(const StringBuffer& message) noexcept {
            try {
                link_->send(toUtf8(message.string()));
            } catch (...) {
                // Out of memory: the client misses one message rather than the
                // exception unwinding through V8.
            }
        }
        std::shared_ptr<ClientLink> link_;
    };

    struct Session {
        std::unique_ptr<Channel> channel;
        std::unique_ptr<V8InspectorSession> v8;
        int dispatchDepth = 0;  // > 0 while one of its messages is on the stack
        bool gone = false;      // its client left; destroyed once off the stack
    };

    void handle(Event& event);
    bool hasLiveSession() const;
    size_t liveSessions() const;

    EnvInspector& env_;
    v8::Isolate* const isolate_;
    uintptr_t key_ = 0;
    bool added_ = false;
    std::shared_ptr<Inbox> inbox_;
    std::unique_ptr<Target> target_;
    std::map<uint64_t, std::unique_ptr<Session>> sessions_;
    int dispatching_ = 0;
    bool pausing_ = false;
    bool quitPause_ = false;
    bool waiting_ = false;
};

// One environment's place in the isolate's inspector for the env's whole life (see
// inspector.h). Owned by the env; script thread only.
class EnvInspector {
public:
    EnvInspector(std::shared_ptr<IsolateInspector> isolateInspector, v8::Isolate* isolate,
                 v8::Local<v8::Context> context)
        : isolateInspector_(std::move(isolateInspector)), isolate_(isolate), context_(isolate, context) {}
    ~EnvInspector();
    EnvInspector(const EnvInspector&) = delete;
    EnvInspector& operator=(const EnvInspector&) = delete;

    void registerContext();
    bool openEndpoint(const std::string& host, uint16_t port, std::string* error);
    void closeEndpoint();

    EnvAgent* agent() const { return agent_.get(); }
    IsolateInspector& isolateInspector() { return *isolateInspector_; }
    v8::Isolate* isolate() const { return isolate_; }
    int group() const { return group_; }
    const std::string& name() const { return name_; }
    v8::Local<v8::Context> context() { return context_.Get(isolate_); }

    // Console messages V8 kept for this env's group since they were last discarded,
    // counted while no endpoint is open.
    int unwatchedConsoleMessages = 0;

private:
    std::shared_ptr<IsolateInspector> isolateInspector_;
    v8::Isolate* const isolate_;
    v8::Global<v8::Context> context_;
    int group_ = 0;
    std::string name_;
    bool registered_ = false;
    std::unique_ptr<EnvAgent> agent_;
};

namespace {

// Agents by key, for the isolate interrupt: its data is a key rather than a pointer
// because the interrupt may fire after the agent has gone, or never.
std::mutex& agentsMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<uintptr_t, EnvAgent*>& agentsByKey() {
    static auto* agents = new std::unordered_map<uintptr_t, EnvAgent*>();
    return *agents;
}
std::atomic<uintptr_t> lastAgentKey{0};
// Context group ids, one per env: unique across isolates too, and never 0 (which V8
// reads as "no group").
std::atomic<int> lastGroup{0};

int nextGroup() {
    int group = ++lastGroup;
    while (group == 0)
        group = ++lastGroup;
    return group;
}

// Runs on the isolate's own thread (the agent's script thread) while script runs.
void onInterrupt(v8::Isolate*, void* data) {
    EnvAgent* agent = nullptr;
    {
        std::lock_guard<std::mutex> lock(agentsMutex());
        auto found = agentsByKey().find(reinterpret_cast<uintptr_t>(data));
        if (found != agentsByKey().end())
            agent = found->second;
    }
    if (agent == nullptr)
        return;
    try {
        agent->inbox().interruptTaken();
        agent->serve();
    } catch (...) {
    }
}

// Console messages V8 keeps for an env nobody can debug (no endpoint open) before
// they are discarded. V8 itself keeps up to 1000 per context group, each holding the
// values it logged, for a debugger that may never come.
constexpr int kUnwatchedConsoleMessages = 100;

// Takes whatever V8 answers on a session of our own and drops it.
class DiscardingChannel final : public V8Inspector::Channel {
public:
    void sendResponse(int, std::unique_ptr<StringBuffer>) override {}
    void sendNotification(std::unique_ptr<StringBuffer>) override {}
    void flushProtocolNotifications() override {}
};

}  // namespace

// The V8 inspector of one isolate and its client, held by the VM and by each of its
// environments' EnvInspector. Script thread only.
class IsolateInspector final : public v8_inspector::V8InspectorClient {
public:
    explicit IsolateInspector(v8::Isolate* isolate) : isolate_(isolate) {
        v8::Isolate::Scope isolateScope(isolate_);
        v8::HandleScope handles(isolate_);
        inspector_ = V8Inspector::create(isolate, this);
    }
    ~IsolateInspector() override {
        v8::Isolate::Scope isolateScope(isolate_);
        v8::HandleScope handles(isolate_);
        inspector_.reset();
    }
    IsolateInspector(const IsolateInspector&) = delete;
    IsolateInspector& operator=(const IsolateInspector&) = delete;

    V8Inspector& inspector() { return *inspector_; }
    void addEnv(int group, EnvInspector* env) { envs_[group] = env; }
    void removeEnv(int group) { envs_.erase(group); }
    void addAgent(int group, EnvAgent* agent) { agents_[group] = agent; }
    void removeAgent(int group) { agents_.erase(group); }

    // Serving one agent may close another (a host function run by an evaluation), so
    // each is looked up afresh. True when any event was handled.
    bool serveAll() {
        if (agents_.empty())
            return false;
        std::vector<int> groups;
        groups.reserve(agents_.size());
        for (const auto& [group, agent] : agents_)
            groups.push_back(group);
        bool served = false;
        for (int group : groups) {
            if (EnvAgent* agent = findAgent(group))
                served = agent->serve() || served;
        }
        return served;
    }

    // Empties the console message storage of a group through a session of our own
    // (V8 offers no other way that keeps the group's contexts). Only while no client
    // is attached anywhere in the isolate: ending a session also stops the isolate-wide
    // heap object tracking that a client's session may have started.
    void discardConsoleMessages(int group) noexcept {
        if (anySession())
            return;
        try {
            DiscardingChannel channel;
            std::unique_ptr<V8InspectorSession> session = inspector_->connect(group, &channel, StringView());
            static constexpr std::string_view kDiscard = R"({"id":1,"method":"Runtime.discardConsoleEntries"})";
            session->dispatchProtocolMessage(view(kDiscard));
        } catch (...) {
            // Out of memory: the messages stay until the next try.
        }
    }

    void runMessageLoopOnPause(int group) override {
        EnvAgent* agent = findAgent(group);
        if (agent == nullptr || paused_ != nullptr)
            return;
        paused_ = agent;
        try {
            agent->runPauseLoop();
        } catch (...) {
        }
        paused_ = nullptr;
    }
    void quitMessageLoopOnPause() override {
        if (paused_ != nullptr)
            paused_->quitPauseLoop();
    }
    void runIfWaitingForDebugger(int group) override {
        if (EnvAgent* agent = findAgent(group))
            agent->releaseWait();
    }
    v8::Local<v8::Context> ensureDefaultContextInGroup(int group) override {
        EnvInspector* env = findEnv(group);
        return env != nullptr ? env->context() : v8::Local<v8::Context>();
    }
    // V8 keeps every console message of a group for a debugger to come, whether or not
    // one ever does. Where none can (no endpoint open), only the last few are kept.
    void consoleAPIMessage(int group, v8::Isolate::MessageErrorLevel, const StringView&, const StringView&, unsigned,
                           unsigned, v8_inspector::V8StackTrace*) override {
        EnvInspector* env = findEnv(group);
        if (env == nullptr || env->agent() != nullptr)
            return;
        if (++env->unwatchedConsoleMessages < kUnwatchedConsoleMessages)
            return;
        env->unwatchedConsoleMessages = 0;
        // Called before V8 stores the message: it alone stays.
        discardConsoleMessages(group);
    }
    void consoleClear(int group) override {
        if (EnvInspector* env = findEnv(group))
            env->unwatchedConsoleMessages = 0;
    }
    double currentTimeMS() override {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

private:
    EnvAgent* findAgent(int group) {
        auto found = agents_.find(group);
        return found == agents_.end() ? nullptr : found->second;
    }
    EnvInspector* findEnv(int group) {
        auto found = envs_.find(group);
        return found == envs_.end() ? nullptr : found->second;
    }
    bool anySession() const {
        for (const auto& [group, agent] : agents_) {
            if (agent->hasSessions())
                return true;
        }
        return false;
    }

    v8::Isolate* const isolate_;
    std::unique_ptr<V8Inspector> inspector_;
    std::map<int, EnvInspector*> envs_;  // every registered env
    std::map<int, EnvAgent*> agents_;    // those with an open endpoint
    EnvAgent* paused_ = nullptr;
};

void EnvInspector::registerContext() {
    v8::Isolate::Scope isolateScope(isolate_);
    v8::HandleScope handles(isolate_);
    group_ = nextGroup();
    name_ = "JSVM environment " + std::to_string(group_);
    v8_inspector::V8ContextInfo info(context(), group_, view(name_));
    // DevTools picks the default context of a target by this flag.
    static constexpr std::string_view kAuxData = "{\"isDefault\":true}";
    info.auxData = view(kAuxData);
    isolateInspector_->addEnv(group_, this);
    isolateInspector_->inspector().contextCreated(info);
    registered_ = true;
}

EnvInspector::~EnvInspector() {
    v8::Isolate::Scope isolateScope(isolate_);
    v8::HandleScope handles(isolate_);
    agent_.reset();
    if (registered_) {
        isolateInspector_->inspector().contextDestroyed(context());
        // V8 keeps a group's console messages (their text) past its contexts.
        isolateInspector_->inspector().resetContextGroup(group_);
    }
    if (group_ != 0)
        isolateInspector_->removeEnv(group_);
}

bool EnvInspector::openEndpoint(const std::string& host, uint16_t port, std::string* error) {
    if (agent_) {
        *error = "already open";
        return false;
    }
    auto agent = std::make_unique<EnvAgent>(*this);
    if (!agent->open(host, port, error))
        return false;
    agent_ = std::move(agent);
    return true;
}

void EnvInspector::closeEndpoint() {
    if (!agent_)
        return;
    agent_.reset();
    // What V8 kept for the clients that are gone is of no more use than what an
    // uninspected env logs.
    unwatchedConsoleMessages = 0;
    isolateInspector_->discardConsoleMessages(group_);
}

EnvAgent::EnvAgent(EnvInspector& env) : env_(env), isolate_(env.isolate()) {}

bool EnvAgent::open(const std::string& host, uint16_t port, std::string* error) {
    key_ = ++lastAgentKey;
    env_.isolateInspector().addAgent(env_.group(), this);
    added_ = true;
    {
        std::lock_guard<std::mutex> lock(agentsMutex());
        agentsByKey()[key_] = this;
    }

    inbox_ = std::make_shared<Inbox>(isolate_, key_);
    TargetDescription description;
    description.title = env_.name();
    description.description = "JSVM environment";
    description.browser = std::string("JSVM/") + v8::V8::GetVersion();
    description.v8Version = v8::V8::GetVersion();
    target_ = Target::open(host, port, std::move(description), inbox_, error);
    return target_ != nullptr;
}

EnvAgent::~EnvAgent() {
    if (inbox_)
        inbox_->close();
    {
        std::lock_guard<std::mutex> lock(agentsMutex());
        agentsByKey().erase(key_);
    }
    // Joins the I/O thread when this was the port's last target; it never waits for
    // this thread, so that cannot deadlock.
    target_.reset();
    v8::Isolate::Scope isolateScope(isolate_);
    v8::HandleScope handles(isolate_);
    sessions_.clear();
    if (added_)
        env_.isolateInspector().removeAgent(env_.group());
}

bool EnvAgent::hasLiveSession() const {
    return liveSessions() > 0;
}

size_t EnvAgent::liveSessions() const {
    size_t n = 0;
    for (const auto& [id, session] : sessions_)
        n += session->gone ? 0 : 1;
    return n;
}

void EnvAgent::handle(Event& event) {
    v8::HandleScope handles(isolate_);
    switch (event.kind) {
        case Event::Kind::connected: {
            auto session = std::make_unique<Session>();
            session->channel = std::make_unique<Channel>(std::move(event.link));
            session->v8 =
                env_.isolateInspector().inspector().connect(env_.group(), session->channel.get(), StringView());
            sessions_[event.client] = std::move(session);
            break;
        }
        case Event::Kind::message: {
            auto found = sessions_.find(event.client);
            if (found == sessions_.end() || found->second->gone)
                break;
            // The Session stays put while its depth is non-zero, whatever nested
            // handling (a pause inside this message) does to the map.
            Session* session = found->second.get();
            const std::u16string text = toUtf16(event.text);
            {
                CountGuard depth(session->dispatchDepth);
                CountGuard dispatching(dispatching_);
                session->v8->dispatchProtocolMessage(view(text));
            }
            if (session->gone && session->dispatchDepth == 0)
                sessions_.erase(event.client);
            break;
        }
        case Event::Kind::disconnected: {
            auto found = sessions_.find(event.client);
            if (found == sessions_.end() || found->second->gone)
                break;
            Session* session = found->second.get();
            // With its last client gone, a paused script goes on running.
            if (pausing_ && liveSessions() == 1) {
                session->v8->resume();
                quitPause_ = true;
            }
            session->gone = true;
            if (session->dispatchDepth == 0)
                sessions_.erase(found);
            break;
        }
    }
}

bool EnvAgent::serve() {
    if (!inbox_ || !inbox_->pending())
        return false;
    // Nested entries (a host function called by a script that a debugger evaluates)
    // leave the queue to the loop already running further up the stack.
    if (busy())
        return false;
    v8::Isolate::Scope isolateScope(isolate_);
    bool served = false;
    Event event;
    while (inbox_->tryPop(&event)) {
        handle(event);
        served = true;
    }
    return served;
}

void EnvAgent::runPauseLoop() {
    if (pausing_)
        return;
    FlagGuard pausing(pausing_);
    quitPause_ = false;
    while (!quitPause_ && hasLiveSession()) {
        Event event;
        if (!inbox_->waitPop(&event))
            break;
        handle(event);
    }
}

bool EnvAgent::waitForDebugger(bool breakNextLine) {
    if (busy())
        return false;
    v8::Isolate::Scope isolateScope(isolate_);
    waiting_ = true;
    // runIfWaitingForDebugger clears the flag from inside handle().
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{waiting_};
    while (waiting_) {
        Event event;
        if (!inbox_->waitPop(&event))
            return false;
        handle(event);
    }
    if (breakNextLine) {
        static constexpr std::u16string_view kReason = u"Break on start";
        const std::u16string reason(kReason);
        for (auto& [id, session] : sessions_) {
            if (!session->gone)
                session->v8->schedulePauseOnNextStatement(view(reason), StringView());
        }
    }
    return true;
}

std::shared_ptr<IsolateInspector> jtCreateIsolateInspector(v8::Isolate* isolate) noexcept {
    try {
        return std::make_shared<IsolateInspector>(isolate);
    } catch (...) {
        return nullptr;
    }
}

void EnvInspectorDeleter::operator()(EnvInspector* env) const noexcept {
    delete env;
}

EnvInspectorPtr jtRegisterContext(std::shared_ptr<IsolateInspector> isolateInspector,
                                  v8::Local<v8::Context> context) noexcept {
    if (!isolateInspector)
        return nullptr;
    try {
        v8::Isolate* isolate = context->GetIsolate();
        EnvInspectorPtr env(new EnvInspector(std::move(isolateInspector), isolate, context));
        env->registerContext();
        return env;
    } catch (...) {
        return nullptr;
    }
}

bool jtOpenEndpoint(EnvInspector* env, const std::string& host, uint16_t port, std::string* error) noexcept {
    if (env == nullptr)
        return false;
    try {
        return env->openEndpoint(host, port, error);
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    } catch (...) {
        *error = "unexpected failure";
        return false;
    }
}

bool jtEndpointOpen(const EnvInspector* env) noexcept {
    return env != nullptr && env->agent() != nullptr;
}

void jtCloseEndpoint(EnvInspector* env) noexcept {
    if (env != nullptr)
        env->closeEndpoint();
}

void jtServePending(EnvInspector* env) noexcept {
    if (env == nullptr)
        return;
    try {
        env->isolateInspector().serveAll();
    } catch (...) {
    }
}

bool jtServeIsolate(IsolateInspector* isolateInspector) noexcept {
    if (isolateInspector == nullptr)
        return false;
    try {
        return isolateInspector->serveAll();
    } catch (...) {
        return false;
    }
}

bool jtWaitForDebugger(EnvInspector* env, bool breakNextLine) noexcept {
    if (env == nullptr || env->agent() == nullptr)
        return false;
    try {
        return env->agent()->waitForDebugger(breakNextLine);
    } catch (...) {
        return false;
    }
}

bool jtAgentBusy(const EnvInspector* env) noexcept {
    return env != nullptr && env->agent() != nullptr && env->agent()->busy();
}

std::string jtTargetId(const EnvInspector* env) {
    return env != nullptr && env->agent() != nullptr ? env->agent()->targetId() : std::string();
}

}  // namespace jsvm::inspector
