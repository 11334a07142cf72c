// grayshow and rgbshow to a PNG snapshot against img2png of the same bands,
// whole processes, measured side by side: the runs alternate (snapshot, then
// img2png, pair after pair) after warm-up runs, and the medians are compared.
//
//   snapshot_bench [--csv] [PAIRS]    (the programs are taken from the build's bin/, or TELMIR_BIN)
//
// --csv: instead of the table, one line a case for bench/compare.sh:
// CASE,SNAPSHOT_MEDIAN_MS,IMG2PNG_MEDIAN_MS.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// An 8-bit image of 640 x 400 as both programs read it: the header block
/// (FCB(1) 8, FCB(2) and FCB(23) 640, FCB(3) and FCB(24) 400, FCB(12) 640,
/// FCB(14) 402, FCB(21) 1, FCB(25) 8) in a 640-byte header record, then the
/// scanlines: ramps, with some texture when `textured`.
void write_band(const fs::path& path, int band, bool textured) {
  std::string bytes(640, '\0');
  const auto put = [&bytes](int entry, int v) {
    for (int i = 0; i < 4; ++i)
      bytes[static_cast<std::size_t>(4 * (entry - 1) + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (const auto& [entry, v] :
       {std::pair{1, 8}, {2, 640}, {3, 400}, {12, 640}, {14, 402}, {20, 14}, {21, 1}, {23, 640}, {24, 400}, {25, 8}}) {
    put(entry, v);
  }
  std::string name = path.filename().string();
  name.resize(16, ' ');
  name.copy(bytes.data() + 28, 16);
  unsigned noise = 12345u + static_cast<unsigned>(band);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int base = band == 0 ? x * 2 / 5 : band == 1 ? y * 16 / 25 : (x + y) / 4;
      const int texture = textured ? static_cast<int>((noise >> 16) % 9) : 0;
      bytes.push_back(static_cast<char>((base + texture) & 0xFF));
    }
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Runs `argv` in `dir` with `input` on standard input (a file) and the
/// environment plus `env`; the wall time in milliseconds, or -1 on failure.
double run(const fs::path& dir, const std::vector<std::string>& argv, const std::string& input,
           const std::string& env) {
  const fs::path in = dir / ".stdin";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  if (!env.empty()) env_strings.push_back(env);
  std::vector<char*> envp, args;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  const auto end = Clock::now();
  fs::current_path(cwd);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Options meant for the other benchmarks (run_benchmarks.sh passes them on) are ignored.
  bool csv = false;
  int pairs = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--csv") csv = true;
    if (arg[0] >= '0' && arg[0] <= '9') pairs = std::max(3, std::atoi(argv[i]));
  }
  const char* bin_env = std::getenv("TELMIR_BIN");  // another build's programs
  const std::string bin = bin_env != nullptr ? bin_env : TELMIR_BIN_DIR;
  std::string templ = (fs::temp_directory_path() / "snapshot_bench.XXXXXX").string();
  const fs::path dir = ::mkdtemp(templ.data());
  for (int band = 0; band < 3; ++band) {
    write_band(dir / std::array{"R.IMG", "G.IMG", "B.IMG"}[static_cast<std::size_t>(band)], band, false);
    write_band(dir / std::array{"RT.IMG", "GT.IMG", "BT.IMG"}[static_cast<std::size_t>(band)], band, true);
  }

  struct Case {
    const char* what;
    const char* row;  // the case's name in --csv
    std::vector<std::string> snapshot;
    std::string input;
    std::vector<std::string> reference;
  } cases[] = {
      {"grayshow snapshot / img2png, ramp",
       "grayshow snapshot ramp",
       {bin + "/grayshow"},
       "G.IMG\n",
       {bin + "/img2png", "G.IMG", "ref.png"}},
      {"grayshow snapshot / img2png, textured ramp",
       "grayshow snapshot textured",
       {bin + "/grayshow"},
       "GT.IMG\n",
       {bin + "/img2png", "GT.IMG", "ref.png"}},
      {"rgbshow snapshot / img2png --rgb, ramps",
       "rgbshow snapshot ramps",
       {bin + "/rgbshow"},
       "R.IMG\nG.IMG\nB.IMG\n",
       {bin + "/img2png", "--rgb", "R.IMG", "G.IMG", "B.IMG", "ref.png"}},
      {"rgbshow snapshot / img2png --rgb, textured ramps",
       "rgbshow snapshot textured",
       {bin + "/rgbshow"},
       "RT.IMG\nGT.IMG\nBT.IMG\n",
       {bin + "/img2png", "--rgb", "RT.IMG", "GT.IMG", "BT.IMG", "ref.png"}},
  };
  if (!csv)
    std::printf("%-52s %10s %10s %7s %6s %s\n", "case, 640 x 400 (medians of alternating runs)", "program", "img2png",
                "ratio", "goal", "met");
  int failed = 0;
  for (const Case& c : cases) {
    std::vector<double> shown, reference;
    for (int i = -3; i < pairs; ++i) {  // three warm-up pairs first
      fs::remove(dir / "snap.png");
      fs::remove(dir / "ref.png");
      const double a = run(dir, c.snapshot, c.input, "TELMIR_DISPLAY=snapshot:snap.png");
      const double b = run(dir, c.reference, "", "");
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "snapshot_bench: %s: a run failed\n", c.what);
        failed = 1;
        break;
      }
      if (i >= 0) {
        shown.push_back(a);
        reference.push_back(b);
      }
    }
    if (shown.empty()) continue;
    const double ratio = median(shown) / median(reference);
    if (csv) {
      std::printf("%s,%.1f,%.1f\n", c.row, median(shown), median(reference));
      continue;
    }
    std::printf("%-52s %8.1f ms %7.1f ms %6.2f x %5.1f x %s\n", c.what, median(shown), median(reference), ratio, 1.5,
                ratio <= 1.5 ? "yes" : "no");
  }
  fs::remove_all(dir);
  return failed;
}
