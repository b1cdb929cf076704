# PCM playback on the wave-out device (winmm).
corvane_library(platform_audio_out
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_out_win32.cc
  DEPS platform base winmm)

# Under Wine, an ALSA configuration whose default device is a null sink gives a working
# wave-out device; one that defines no device at all gives none. PulseAudio is kept out of it.
file(WRITE ${CMAKE_BINARY_DIR}/alsa-null.conf "pcm.!default { type null }\n")
file(WRITE ${CMAKE_BINARY_DIR}/alsa-none.conf "")
set(corvane_wine_audio_env "PULSE_SERVER=unix:/nonexistent"
    "WINEDLLOVERRIDES=mscoree,mshtml=\\;winepulse.drv=d")
corvane_win32_tests(platform_audio_out_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/audio_out_test.cc
  DEPS platform_audio_out winmm
  ENV ALSA_CONFIG_PATH=${CMAKE_BINARY_DIR}/alsa-null.conf ${corvane_wine_audio_env})
corvane_win32_tests(platform_audio_out_nodevice_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/audio_out_nodevice_test.cc
  DEPS platform_audio_out winmm
  ENV ALSA_CONFIG_PATH=${CMAKE_BINARY_DIR}/alsa-none.conf ${corvane_wine_audio_env})
