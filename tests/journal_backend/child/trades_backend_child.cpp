// A backend in its own process for the durability test: started on a given data folder, it
// prints its port and key and serves until it is killed.
#include "backend/backend.hpp"
#include "net/event_loop.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trades_backend_child DATA_DIR\n");
        return 2;
    }
    zv::backend::Backend server({.data_dir = argv[1]});
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    std::printf("READY %u %s\n", static_cast<unsigned>(server.port()), server.anon_key().c_str());
    std::fflush(stdout);
    zv::net::EventLoop waiter;
    waiter.on_termination([&](int) { waiter.stop(); });
    waiter.run();
    server.stop();
    return 0;
}
