// The floor for serving: a minimal static libfuse3 tree of the same shape as
// zorvfs's (current_sprint/KEY/description), loaded once from an answer
// file, with the same entry and attribute timeouts, serving loop and answers
// to the operations a walk makes, and nothing else. Its files are plain
// ones: read through the page cache and flushed at close (flush succeeds).
// zorvfs opens descriptions with direct I/O, so that an open file keeps its
// bytes, and asks for no flush.
//
//   baseline_fs ANSWER.json MOUNTPOINT      serves until unmounted
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

std::map<std::string, std::string, std::less<>> descriptions;  // by key; read-only once serving

void* Init(fuse_conn_info*, fuse_config* cfg) {
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = 1.0;
  cfg->negative_timeout = 0.0;
  return nullptr;
}

// "" for the root, "current_sprint", a key, or nullptr; *file is set for a
// description file.
const std::string* Find(std::string_view path, bool* dir, std::string_view* key) {
  static const std::string sprint = "current_sprint";
  if (path == "/" || path == "/current_sprint") {
    *dir = true;
    return &sprint;
  }
  if (!path.starts_with("/current_sprint/")) return nullptr;
  path.remove_prefix(16);
  size_t slash = path.find('/');
  *key = path.substr(0, slash);
  auto it = descriptions.find(*key);
  if (it == descriptions.end()) return nullptr;
  if (slash == std::string_view::npos) {
    *dir = true;
    return &it->second;
  }
  if (path.substr(slash) != "/description") return nullptr;
  *dir = false;
  return &it->second;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  bool dir = false;
  std::string_view key;
  const std::string* found = Find(path, &dir, &key);
  if (!found) return -ENOENT;
  std::memset(st, 0, sizeof *st);
  st->st_mode = dir ? 0040755 : 0100644;
  st->st_nlink = dir ? 0 : 1;
  st->st_size = dir ? 0 : static_cast<off_t>(found->size());
  st->st_uid = getuid();
  st->st_gid = getgid();
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*, fuse_readdir_flags) {
  struct stat st {};
  st.st_mode = 0040000;
  if (std::strcmp(path, "/") == 0) {
    filler(buf, "current_sprint", &st, 0, fuse_fill_dir_flags{});
  } else if (std::strcmp(path, "/current_sprint") == 0) {
    for (const auto& [key, text] : descriptions) filler(buf, key.c_str(), &st, 0, fuse_fill_dir_flags{});
  } else {
    st.st_mode = 0100000;
    filler(buf, "description", &st, 0, fuse_fill_dir_flags{});
  }
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  bool dir = false;
  std::string_view key;
  const std::string* found = Find(path, &dir, &key);
  if (!found || dir) return -ENOENT;
  fi->fh = reinterpret_cast<uint64_t>(found);
  return 0;
}

// A plain read-only file's flush succeeds.
int Flush(const char*, fuse_file_info*) { return 0; }

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const auto* text = reinterpret_cast<const std::string*>(fi->fh);
  if (static_cast<size_t>(offset) >= text->size()) return 0;
  size_t n = std::min(size, text->size() - static_cast<size_t>(offset));
  std::memcpy(buf, text->data() + offset, n);
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ANSWER.json MOUNTPOINT\n", argv[0]);
    return 2;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.load(argv[1]).get(root)) {
    std::fprintf(stderr, "%s: not a search answer\n", argv[1]);
    return 1;
  }
  for (simdjson::dom::element issue : root["issues"].get_array()) {
    std::string_view key, text;
    if (issue["key"].get(key)) continue;
    if (issue["fields"]["description"].get(text)) text = {};
    descriptions.emplace(std::string(key), std::string(text));
  }

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.flush = Flush;
  ops.init = Init;
  std::string arg0 = argv[0], dashO = "-o", subtype = "subtype=baseline";
  char* args[] = {arg0.data(), dashO.data(), subtype.data(), nullptr};
  fuse_args fargs = FUSE_ARGS_INIT(3, args);
  struct fuse* fuse = fuse_new(&fargs, &ops, sizeof ops, nullptr);
  if (!fuse || fuse_mount(fuse, argv[2]) != 0) return 1;
  std::unique_ptr<fuse_loop_config, decltype(&fuse_loop_cfg_destroy)> config(fuse_loop_cfg_create(),
                                                                             fuse_loop_cfg_destroy);
  fuse_loop_cfg_set_idle_threads(config.get(), 3);
  fuse_loop_cfg_set_max_threads(config.get(), 256);
  int rc = fuse_loop_mt(fuse, config.get());
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  return rc == 0 ? 0 : 1;
}
