// Media samples for tests, made and checked with the ffmpeg program on the search path.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Runs ffmpeg with args, feeding it input; its standard output ("" when it cannot start).
std::string RunFFmpeg(const std::vector<std::string>& args, const std::string& input);

// frames of a 320x240 test picture as H.264 baseline access units (Annex B, each starting at its
// delimiter), a key frame every gop frames; empty without ffmpeg.
std::vector<std::string> MakeAccessUnits(int frames, int gop);

// How many 320x240 pictures ffmpeg decodes from an Annex B stream.
int DecodeFrames(const std::string& annexb);

}  // namespace test_support
