#include "app/startup.h"
#include "platform/program.h"

int main(int argc, char** argv) { return app::Main(platform::ProgramArguments(argc, argv)); }
