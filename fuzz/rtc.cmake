# The reader of the peer's session description: media lines, mids, ufrags and codecs.
corvane_fuzzer(sdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtc_sdp.cc DEPS rtc)
