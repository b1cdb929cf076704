#include "app/enroll.h"
#include "platform/program.h"

int main(int argc, char** argv) { return app::EnrollMain(platform::ProgramArguments(argc, argv)); }
