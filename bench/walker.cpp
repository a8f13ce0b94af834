// Stats and reads every description file of a mounted sprint tree, split
// over parallel walkers, and prints the seconds the walk took.
//
//   walker ROOT COUNT THREADS      walks ROOT/current_sprint/DO-1 ... DO-COUNT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Each walker strides through the issue numbers from its own start, so no two share a file and
// only the failure counter is shared. The clock covers starting and joining the threads as well as
// the walk.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT COUNT THREADS\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]), threads = std::atoi(argv[3]);
  std::atomic<int> failures{0};
  auto walk = [&](int first) {
    char buf[65536];
    // With COUNT 10 and THREADS 4, the first walker takes 1, 5 and 9, and the second 2, 6 and 10.
    for (int i = first; i <= count; i += threads) {
      std::string path = root + "/current_sprint/DO-" + std::to_string(i) + "/description";
      struct stat st;
      int fd = stat(path.c_str(), &st) == 0 ? open(path.c_str(), O_RDONLY) : -1;
      if (fd < 0) {
        ++failures;
        continue;
      }
      off_t total = 0;
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += n;
      // A read error ends the loop above just as the end of file does; the size from stat tells a
      // short read from a whole one.
      if (total != st.st_size) ++failures;
      close(fd);
    }
  };
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> walkers;
  for (int t = 0; t < threads; ++t) walkers.emplace_back(walk, t + 1);
  for (auto& w : walkers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // No time is printed after a failure, so a partial walk cannot pass for a fast one.
  if (failures) {
    std::fprintf(stderr, "%d files could not be read whole\n", failures.load());
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}
