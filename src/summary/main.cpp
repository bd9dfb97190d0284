/*
 * Hands the command line and standard output to summary::summaryMain and returns its result as the
 * exit status.
 */
#include <iostream>

#include "summary/summarise.h"

int main(int argc, char** argv) { return summary::summaryMain(argc, argv, std::cout); }
