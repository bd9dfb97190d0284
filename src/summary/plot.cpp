// Finding the plot script and its interpreter, and running it with fork and exec.
#include "summary/plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <vector>

#include "main/command_line.h"
#include "main/stop.h"

namespace summary {

namespace {

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string plotInterpreter() {
  const char* chosen = std::getenv("TESSAL_PYTHON");
  // An empty TESSAL_PYTHON counts as unset. A value is handed on untested, so a wrong one shows
  // only when the exec in drawPlots fails.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  if (executable("/usr/bin/python3")) return "/usr/bin/python3";
  // Left as a bare name on purpose: execvp does the PATH search.
  return "python3";
}

std::string plotScript() {
  std::error_code ec;
  // /proc/self/exe links to the running binary, so the script is found whatever the working
  // directory. With the error code passed, a failed lookup does not throw but falls through to the
  // source tree.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed = self.parent_path() / TESSAL_PLOT_SCRIPT_FROM_BINDIR;
    if (std::filesystem::is_regular_file(installed, ec)) return installed.lexically_normal().string();
  }
  if (std::filesystem::is_regular_file(TESSAL_PLOT_SCRIPT_SOURCE, ec)) return TESSAL_PLOT_SCRIPT_SOURCE;
  return "";
}

void drawPlots(const std::string& outPrefix, std::ostream& out) {
  const std::string script = plotScript();
  if (script.empty()) {
    refuseExit(out, "Cannot draw the plots: the plot script is neither installed beside tessal-summary (" +
                    std::string(TESSAL_PLOT_SCRIPT_FROM_BINDIR) + ") nor in the source tree (" +
                    TESSAL_PLOT_SCRIPT_SOURCE + ").");
  }
  const std::string python = plotInterpreter();
  std::vector<std::string> args = {python, script, outPrefix};
  std::vector<char*> argv;
  // argv holds pointers into the strings of args, so args must stay unchanged until the exec. The
  // array must end in a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Flushed before the fork so that earlier messages come out ahead of anything the script prints.
  out.flush();
  const pid_t pid = ::fork();
  if (pid < 0) refuseExit(out, "Cannot draw the plots: no process could be started for " + python + ".");
  if (pid == 0) {
    // A name without a slash is looked up on the PATH.
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait (EINTR) without the child having ended, so only other errors
  // give up.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) refuseExit(out, "Cannot draw the plots: lost the process running " + script + ".");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    out << "Plots drawn by " << python << " " << script << ".\n";
    return;
  }
  // 127 is the status the child leaves with when execvp returns, which it does only on failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    refuseExit(out, "Cannot draw the plots: " + python +
                    " cannot be run. Install python3 and python3-matplotlib "
                    "(scripts/deps.sh does), or name an interpreter with matplotlib in TESSAL_PYTHON.");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMatplotlib) {
    refuseExit(out, "Cannot draw the plots: matplotlib cannot be imported by " + python +
                    ". Install python3-matplotlib (apt-get install python3-matplotlib; scripts/deps.sh "
                    "does), or name "
                    "an interpreter with matplotlib in TESSAL_PYTHON. The tables are written.");
  }
  // WEXITSTATUS has a meaning only after a normal exit, hence the choice: a script returning 1
  // gives "exit status 1", one killed by signal 9 gives "signal 9".
  refuseExit(out, "Cannot draw the plots: " + python + " " + script + " failed (" +
                  (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  "). The tables are written.");
}

}  // namespace summary
