// zelvo_bench_mirror ROOT: serves the files under ROOT over HTTP on 127.0.0.1 at a free port,
// prints the base address ("http://127.0.0.1:PORT") on standard output, and stops once standard
// input is closed. A stand-in update mirror for the side-by-side comparisons.

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  httplib::Server server;
  if (!server.set_mount_point("/", argv[1])) {
    std::fprintf(stderr, "%s: cannot serve %s\n", argv[0], argv[1]);
    return 1;
  }
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", argv[0]);
    return 1;
  }
  std::printf("http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  std::thread listener([&server] { server.listen_after_bind(); });
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  server.stop();
  listener.join();
  return 0;
}
