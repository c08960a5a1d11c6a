#pragma once
// The game-server lines of this thread read through simdjson alone while a `DirectReadingOff`
// lives, for the checks that compare the one-pass direct reader with it. Private to log/.

namespace tavo_log::matchtrack {

class DirectReadingOff {
  public:
    DirectReadingOff();
    ~DirectReadingOff();
    DirectReadingOff(const DirectReadingOff&) = delete;
    DirectReadingOff& operator=(const DirectReadingOff&) = delete;

  private:
    bool m_was;
};

}  // namespace tavo_log::matchtrack
