// The test installer as an ELF program: appends one JSON line to the file
// that KALVOREN_TEST_INSTALLER_LOG names, as the script installer of
// test_updater.py does:
//
//   {"program": "<the file that runs>", "args": [...], "t": <CLOCK_MONOTONIC s>, "elf": true,
//    "fds": {"<n>": "<what it is>", ...}, "visible": ["<window id>", ...]}
//
// "program" is the file the kernel started (/proc/self/exe), "args" the
// arguments after the first, byte for byte (as JSON strings; bytes outside
// ASCII are written as \u00XX of their value), "fds" the descriptors it was
// started with (what /proc/self/fd says of each), "visible" the shell's
// windows that the X server showed as it started (xdotool asks the server).
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* log = std::getenv("KALVOREN_TEST_INSTALLER_LOG");
  if (log == nullptr) return 2;
  char exe[4096] = {};
  const auto length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length < 0) return 2;
  std::string line = "{\"program\": " + json_string(exe) + ", \"args\": [";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ", ";
    line += json_string(argv[i]);
  }
  char time_text[64];
  std::snprintf(time_text, sizeof time_text, "%.9f", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
  line += std::string("], \"t\": ") + time_text + ", \"elf\": true, \"fds\": {";
  if (DIR* fds = opendir("/proc/self/fd")) {
    bool first = true;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds)) continue;
      char target[4096] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
      line += std::string(first ? "" : ", ") + json_string(entry->d_name) + ": " + json_string(target);
      first = false;
    }
    closedir(fds);
  }
  line += "}, \"visible\": [";
  // After the descriptors are listed: the query opens a pipe of its own.
  if (FILE* query = popen("xdotool search --onlyvisible --name '^Kalvoren$' 2>/dev/null", "r")) {
    char id[64];
    bool first = true;
    while (std::fgets(id, sizeof id, query) != nullptr) {
      std::string text(id);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.empty()) continue;
      line += std::string(first ? "" : ", ") + json_string(text.c_str());
      first = false;
    }
    pclose(query);
  }
  line += "]}\n";
  FILE* out = std::fopen(log, "a");
  if (out == nullptr) return 2;
  std::fputs(line.c_str(), out);
  return std::fclose(out) == 0 ? 0 : 2;
}
