// The Node-API host: Node.js 18 started from the shared library, so native modules
// loaded with process.dlopen see the same Node-API and the same V8 as on the device.
#include <node.h>

int main(int argc, char* argv[]) {
    return node::Start(argc, argv);
}
