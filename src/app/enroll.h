// Enrolment of this PC without the desktop application: signs in to the server (setting up the
// first administrator when the server has none, or registering with an invite code), registers
// the PC as a device and saves the credentials to client.json, so that host-only mode can run on
// a machine that never shows a window.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace app {

struct EnrollRequest {
  std::string config_path;  // empty: the default client.json
  std::string server;       // as typed; empty: the configured server
  std::string username;
  std::string password;
  std::string invite_code;  // set: register a new account with it
  std::string device_name;  // empty: the computer's name
};

struct EnrollResult {
  std::string device_id;
  std::string device_name;
  std::string config_path;
};

base::Result<EnrollResult> Enroll(const EnrollRequest& request);

// The enrolment program (args: its name and arguments): options, the password from
// CORVANE_PASSWORD or the first line of standard input (never from the command line, where
// other users could read it).
int EnrollMain(const std::vector<std::string>& args);

}  // namespace app
