#include <string>
#include <vector>

#include "app/enroll.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return app::EnrollMain(argc > 0 ? argv[0] : "corvane-enroll", args);
}
