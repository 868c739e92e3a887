// The V8 side of the inspector: one V8Inspector per isolate (V8 allows one debug
// delegate per isolate), one context group and endpoint target per environment,
// one V8InspectorSession per connected client.
//
// Messages from clients arrive on the endpoint's I/O thread and wait in the agent's
// Inbox. The script thread takes them out while a script runs (an isolate
// interrupt), while paused (runMessageLoopOnPause), while waiting for a debugger,
// and otherwise at its next entry into the engine (jtServePending).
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
        for (size_t i = 0; i < view.length(); ++i) appendUtf8(out, view.characters8()[i]);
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
            if ((cc & 0xC0) != 0x80) break;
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

StringView view(std::string_view s) { return StringView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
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
        if (closed_ || queue_.empty()) return false;
        *out = std::move(queue_.front());
        queue_.pop_front();
        if (queue_.empty()) pending_.store(false, std::memory_order_release);
        return true;
    }

    void push(Event event) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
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

class EnvAgent {
 public:
    EnvAgent(v8::Isolate* isolate, v8::Local<v8::Context> context) : isolate_(isolate), context_(isolate, context) {}
    ~EnvAgent();
    EnvAgent(const EnvAgent&) = delete;
    EnvAgent& operator=(const EnvAgent&) = delete;

    bool open(const std::string& host, uint16_t port, std::string* error);
    void serve();
    bool waitForDebugger(bool breakNextLine);
    void runPauseLoop();
    void quitPauseLoop() { quitPause_ = true; }
    void releaseWait() { waiting_ = false; }
    bool busy() const { return dispatching_ > 0 || pausing_ || waiting_; }
    IsolateInspector& isolateInspector() { return *isolateInspector_; }
    const std::string& targetId() const { return target_->id(); }
    v8::Local<v8::Context> context() { return context_.Get(isolate_); }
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

    v8::Isolate* const isolate_;
    v8::Global<v8::Context> context_;
    std::shared_ptr<IsolateInspector> isolateInspector_;
    int group_ = 0;
    uintptr_t key_ = 0;
    bool contextRegistered_ = false;
    std::shared_ptr<Inbox> inbox_;
    std::unique_ptr<Target> target_;
    std::map<uint64_t, std::unique_ptr<Session>> sessions_;
    int dispatching_ = 0;
    bool pausing_ = false;
    bool quitPause_ = false;
    bool waiting_ = false;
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
// Context group ids are unique across isolates too; V8 wants them non-zero.
std::atomic<int> lastGroup{0};

// Runs on the isolate's own thread (the agent's script thread) while script runs.
void onInterrupt(v8::Isolate*, void* data) {
    EnvAgent* agent = nullptr;
    {
        std::lock_guard<std::mutex> lock(agentsMutex());
        auto found = agentsByKey().find(reinterpret_cast<uintptr_t>(data));
        if (found != agentsByKey().end()) agent = found->second;
    }
    if (agent == nullptr) return;
    try {
        agent->inbox().interruptTaken();
        agent->serve();
    } catch (...) {
    }
}

}  // namespace

// The V8 inspector of one isolate and its client, shared by the agents of that
// isolate's environments and gone with the last of them. Script thread only, apart
// from the registry lookup.
class IsolateInspector final : public v8_inspector::V8InspectorClient {
 public:
    explicit IsolateInspector(v8::Isolate* isolate) : isolate_(isolate) {
        inspector_ = V8Inspector::create(isolate, this);
    }
    ~IsolateInspector() override {
        inspector_.reset();
        std::lock_guard<std::mutex> lock(registryMutex());
        auto found = registry().find(isolate_);
        if (found != registry().end() && found->second.expired()) registry().erase(found);
    }

    static std::shared_ptr<IsolateInspector> forIsolate(v8::Isolate* isolate) {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto& weak = registry()[isolate];
        if (auto existing = weak.lock()) return existing;
        auto created = std::make_shared<IsolateInspector>(isolate);
        weak = created;
        return created;
    }

    V8Inspector& inspector() { return *inspector_; }
    void add(int group, EnvAgent* agent) { agents_[group] = agent; }
    void remove(int group) { agents_.erase(group); }

    // Serving one agent may close another (a host function run by an evaluation), so
    // each is looked up afresh.
    void serveAll() {
        std::vector<int> groups;
        groups.reserve(agents_.size());
        for (const auto& [group, agent] : agents_) groups.push_back(group);
        for (int group : groups) {
            if (EnvAgent* agent = find(group)) agent->serve();
        }
    }

    void runMessageLoopOnPause(int group) override {
        EnvAgent* agent = find(group);
        if (agent == nullptr || paused_ != nullptr) return;
        paused_ = agent;
        try {
            agent->runPauseLoop();
        } catch (...) {
        }
        paused_ = nullptr;
    }
    void quitMessageLoopOnPause() override {
        if (paused_ != nullptr) paused_->quitPauseLoop();
    }
    void runIfWaitingForDebugger(int group) override {
        if (EnvAgent* agent = find(group)) agent->releaseWait();
    }
    v8::Local<v8::Context> ensureDefaultContextInGroup(int group) override {
        EnvAgent* agent = find(group);
        return agent != nullptr ? agent->context() : v8::Local<v8::Context>();
    }
    double currentTimeMS() override {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

 private:
    static std::mutex& registryMutex() {
        static std::mutex m;
        return m;
    }
    static std::map<v8::Isolate*, std::weak_ptr<IsolateInspector>>& registry() {
        static auto* isolates = new std::map<v8::Isolate*, std::weak_ptr<IsolateInspector>>();
        return *isolates;
    }
    EnvAgent* find(int group) {
        auto found = agents_.find(group);
        return found == agents_.end() ? nullptr : found->second;
    }

    v8::Isolate* const isolate_;
    std::unique_ptr<V8Inspector> inspector_;
    std::map<int, EnvAgent*> agents_;
    EnvAgent* paused_ = nullptr;
};

bool EnvAgent::open(const std::string& host, uint16_t port, std::string* error) {
    v8::Isolate::Scope isolateScope(isolate_);
    v8::HandleScope handles(isolate_);
    isolateInspector_ = IsolateInspector::forIsolate(isolate_);
    group_ = ++lastGroup;
    key_ = ++lastAgentKey;

    const std::string name = "JSVM environment " + std::to_string(group_);
    v8_inspector::V8ContextInfo info(context(), group_, view(name));
    // DevTools picks the default context of a target by this flag.
    static constexpr std::string_view kAuxData = "{\"isDefault\":true}";
    info.auxData = view(kAuxData);
    isolateInspector_->inspector().contextCreated(info);
    contextRegistered_ = true;
    isolateInspector_->add(group_, this);
    {
        std::lock_guard<std::mutex> lock(agentsMutex());
        agentsByKey()[key_] = this;
    }

    inbox_ = std::make_shared<Inbox>(isolate_, key_);
    TargetDescription description;
    description.title = name;
    description.description = "JSVM environment";
    description.browser = std::string("JSVM/") + v8::V8::GetVersion();
    description.v8Version = v8::V8::GetVersion();
    target_ = Target::open(host, port, std::move(description), inbox_, error);
    return target_ != nullptr;
}

EnvAgent::~EnvAgent() {
    if (inbox_) inbox_->close();
    {
        std::lock_guard<std::mutex> lock(agentsMutex());
        agentsByKey().erase(key_);
    }
    // Joins the I/O thread when this was the port's last target; it never waits for
    // this thread, so that cannot deadlock.
    target_.reset();
    if (!isolateInspector_) return;
    v8::Isolate::Scope isolateScope(isolate_);
    v8::HandleScope handles(isolate_);
    sessions_.clear();
    if (contextRegistered_) isolateInspector_->inspector().contextDestroyed(context());
    isolateInspector_->remove(group_);
}

bool EnvAgent::hasLiveSession() const { return liveSessions() > 0; }

size_t EnvAgent::liveSessions() const {
    size_t n = 0;
    for (const auto& [id, session] : sessions_) n += session->gone ? 0 : 1;
    return n;
}

void EnvAgent::handle(Event& event) {
    v8::HandleScope handles(isolate_);
    switch (event.kind) {
        case Event::Kind::connected: {
            auto session = std::make_unique<Session>();
            session->channel = std::make_unique<Channel>(std::move(event.link));
            session->v8 = isolateInspector_->inspector().connect(group_, session->channel.get(), StringView());
            sessions_[event.client] = std::move(session);
            break;
        }
        case Event::Kind::message: {
            auto found = sessions_.find(event.client);
            if (found == sessions_.end() || found->second->gone) break;
            // The Session stays put while its depth is non-zero, whatever nested
            // handling (a pause inside this message) does to the map.
            Session* session = found->second.get();
            const std::u16string text = toUtf16(event.text);
            {
                CountGuard depth(session->dispatchDepth);
                CountGuard dispatching(dispatching_);
                session->v8->dispatchProtocolMessage(view(text));
            }
            if (session->gone && session->dispatchDepth == 0) sessions_.erase(event.client);
            break;
        }
        case Event::Kind::disconnected: {
            auto found = sessions_.find(event.client);
            if (found == sessions_.end() || found->second->gone) break;
            Session* session = found->second.get();
            // With its last client gone, a paused script goes on running.
            if (pausing_ && liveSessions() == 1) {
                session->v8->resume();
                quitPause_ = true;
            }
            session->gone = true;
            if (session->dispatchDepth == 0) sessions_.erase(found);
            break;
        }
    }
}

void EnvAgent::serve() {
    if (!inbox_ || !inbox_->pending()) return;
    // Nested entries (a host function called by a script that a debugger evaluates)
    // leave the queue to the loop already running further up the stack.
    if (busy()) return;
    v8::Isolate::Scope isolateScope(isolate_);
    Event event;
    while (inbox_->tryPop(&event)) handle(event);
}

void EnvAgent::runPauseLoop() {
    if (pausing_) return;
    FlagGuard pausing(pausing_);
    quitPause_ = false;
    while (!quitPause_ && hasLiveSession()) {
        Event event;
        if (!inbox_->waitPop(&event)) break;
        handle(event);
    }
}

bool EnvAgent::waitForDebugger(bool breakNextLine) {
    if (busy()) return false;
    v8::Isolate::Scope isolateScope(isolate_);
    waiting_ = true;
    // runIfWaitingForDebugger clears the flag from inside handle().
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{waiting_};
    while (waiting_) {
        Event event;
        if (!inbox_->waitPop(&event)) return false;
        handle(event);
    }
    if (breakNextLine) {
        static constexpr std::u16string_view kReason = u"Break on start";
        const std::u16string reason(kReason);
        for (auto& [id, session] : sessions_) {
            if (!session->gone) session->v8->schedulePauseOnNextStatement(view(reason), StringView());
        }
    }
    return true;
}

void EnvAgentDeleter::operator()(EnvAgent* agent) const noexcept { delete agent; }

EnvAgentPtr jtOpenAgent(v8::Isolate* isolate, v8::Local<v8::Context> context, const std::string& host,
                        uint16_t port, std::string* error) noexcept {
    try {
        EnvAgentPtr agent(new EnvAgent(isolate, context));
        if (!agent->open(host, port, error)) return nullptr;
        return agent;
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    } catch (...) {
        *error = "unexpected failure";
        return nullptr;
    }
}

void jtServePending(EnvAgent* agent) noexcept {
    if (agent == nullptr) return;
    try {
        agent->isolateInspector().serveAll();
    } catch (...) {
    }
}

bool jtWaitForDebugger(EnvAgent* agent, bool breakNextLine) noexcept {
    if (agent == nullptr) return false;
    try {
        return agent->waitForDebugger(breakNextLine);
    } catch (...) {
        return false;
    }
}

bool jtAgentBusy(const EnvAgent* agent) noexcept { return agent != nullptr && agent->busy(); }

std::string jtTargetId(const EnvAgent* agent) { return agent != nullptr ? agent->targetId() : std::string(); }

}  // namespace jsvm::inspector
