/*
 * Gives tests scratch folders that vanish with their object, file reading, child processes and
 * data sets built from text. A child's output goes to files in a folder its Spawned owns, and
 * wait() reads them back once the child has ended. running() and wait() share done_ and status_,
 * so whichever reaps the child first leaves the status for the other.
 */
#include "test_support.h"

#include "graph/rng.h"
#include "main/loader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessal-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so path_ is taken only afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

Spawned::Spawned(const std::vector<std::string>& command) {
  const std::string outPath = scratch_.path() + "/stdout";
  const std::string errPath = scratch_.path() + "/stderr";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> copy = command;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; _exit keeps the child from running the parent's exit handlers
    // or flushing its copied buffers.
    _exit(127);
  }
}

Spawned::~Spawned() {
  if (running()) {
    kill(pid_, SIGKILL);
    // Reaps the killed child before scratch_ is destroyed, which happens after this body.
    wait();
  }
}

void Spawned::signal(int sig) const { kill(pid_, sig); }

bool Spawned::running() {
  if (done_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs; a reaped child cannot be waited for again, hence the
  // stored status.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    done_ = true;
    status_ = status;
  }
  return !done_;
}

RunResult Spawned::wait() {
  if (!done_) {
    waitpid(pid_, &status_, 0);
    done_ = true;
  }
  RunResult r;
  // A child killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  r.out = readFile(scratch_.path() + "/stdout");
  r.err = readFile(scratch_.path() + "/stderr");
  return r;
}

// The temporary lives until the full expression ends, so its output files still exist when wait()
// reads them.
RunResult runCommand(const std::vector<std::string>& command) { return Spawned(command).wait(); }

RunResult runTessalBinary(const std::vector<std::string>& args) {
  std::vector<std::string> command{TESSAL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(command);
}

DataSet dataFromText(const std::string& text, std::int64_t seed) {
  TempDir dir;
  RunSettings s;
  // The input file exists only until this function returns.
  s.inputPath = dir.write("data.txt", text);
  s.setSeed(static_cast<std::uint64_t>(seed), seed < 0);
  RngPtr rng = makeRng(static_cast<std::uint64_t>(seed));
  std::ofstream log;
  std::ostringstream out;
  return loadDataSet(s, rng.get(), log, out);
}
