// How the console names a browser from its User-Agent, and keeps whatever a phone claims plain.
#include "util/user_agent.hpp"

#include <gtest/gtest.h>

// Several agents carry more than one browser's token, so the rows pin which one wins: the Edge
// string also holds Chrome/131 and Safari/537.36, yet must give "Edge 131". Safari's number comes
// from Version/17.5, cut to 17, and not from Safari/604.1. The Pixel row drops the Build part
// after the model, and the bare model "K" falls back to "Android".
TEST(DeviceName, NamesWhatAnOperatorRecognises) {
  struct Case {
    const char* ua;
    // Empty when no browser is recognised, as for the blank agent and for curl.
    const char* name;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36",
       "Chrome 131 · Windows"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 7 Build/UQ1A.240105.004) AppleWebKit/537.36 "
       "(KHTML, like Gecko) Chrome/120.0.6099.144 Mobile Safari/537.36",
       "Chrome 120 · Pixel 7"},
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Mobile Safari/537.36",
       "Chrome 126 · Android"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Mobile/15E148 MicroMessenger/8.0.49(0x18003137) NetType/WIFI Language/zh_CN",
       "WeChat · iPhone"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
       "Safari 17 · iPhone"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.2903.86",
       "Edge 131 · Windows"},
      // A model name is the phone's claim: only plain characters, and not too many.
      {"Mozilla/5.0 (Linux; Android 14; <img src=x onerror=\"alert('1')\">) Chrome/1",
       "Chrome 1 · img srcx onerroralert1"},
      {"Mozilla/5.0 (Linux; Android 14; AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA) Chrome/1",
       "Chrome 1 · AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"", ""},
      {"curl/8.5.0", ""},
  };
  // EXPECT rather than ASSERT, so one wrong row doesn't hide the rest; the agent printed on
  // failure tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(util::DeviceName(c.ua), c.name) << c.ua;
}
