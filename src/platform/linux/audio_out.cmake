# PCM playback on the PulseAudio server's default sink (libpulse-simple).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

corvane_library(platform_audio_out
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_out_pulse.cc
  DEPS platform base PkgConfig::PULSE_SIMPLE)

# Each case starts a private PulseAudio server with a null sink and records its monitor.
corvane_tests(platform_audio_out_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/audio_out_pulse_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/pulse_server.cc
  DEPS platform_audio_out platform
  LABELS pulse
  TIMEOUT 120)
