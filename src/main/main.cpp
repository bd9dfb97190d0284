/*
 * Runs the program and turns a thrown RunStopped, or memory running out (status 1), into its exit
 * status.
 */
#include <iostream>
#include <new>

#include "main/driver.h"
#include "main/stop.h"

int main(int argc, char** argv) {
  try {
    return runTessal(argc, argv, std::cout);
  } catch (const RunStopped& stop) {
    return stop.status;
  } catch (const std::bad_alloc& e) {
    std::cout << "Exception occurred: " << e.what() << std::endl;
    return 1;
  }
}
