// How the front end ends a run early.
//
// The message for the user has already been printed when this is thrown; main() catches it and
// returns the status. Throwing instead of calling exit() keeps the front end testable and lets
// destructors close the files that were opened.
#pragma once

struct RunStopped {
  int status;
};
