#include "TestSupport.h"

// Pulled from the archive only by test programs that have no main of their own.
int main(int argc, char** argv) { return vantry::test::runAll(argc, argv); }
