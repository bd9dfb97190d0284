// Helpers shared by the tests: a scratch folder, file reading and writing, and running the
// Tessal binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to a file of that name in the folder and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
bool fileExists(const std::string& path);

struct RunResult {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};
// A program started in the background (found on the PATH, without a shell), its standard output
// and error going to files. The destructor kills it if it still runs.
class Spawned {
 public:
  explicit Spawned(const std::vector<std::string>& argv);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  void signal(int sig) const;
  bool running();
  // Waits for the end; the status is 128 plus the signal for a program killed by one.
  RunResult wait();

 private:
  TempDir scratch_;
  int pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// Runs a program found on the PATH (argv[0]) with its arguments, without a shell.
RunResult runCommand(const std::vector<std::string>& argv);
// Runs the Tessal binary with the given arguments.
RunResult runTessalBinary(const std::vector<std::string>& args);

// Loads a data set from the text of an input file (its .log goes to a scratch folder).
struct DataSet;
DataSet dataFromText(const std::string& text, std::int64_t seed = 1);
