#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "tests/support/screen_rows.h"

namespace tagsmith::testing {

// Thrown when the program asks for a key that the script does not have.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the key script ran out") {}
};

// A keyboard that types a prepared script and a display that remembers what it was last shown.
class ScriptedDevice : public ConsoleDevice {
 public:
  // Types the characters of `text`; "\r" and "\n" are Enter.
  ScriptedDevice& Type(std::string_view text) {
    for (char c : text) {
      if (c == '\r' || c == '\n')
        keys_.push_back({KeyCode::kEnter, 0});
      else
        keys_.push_back(Key::Char(static_cast<uint8_t>(c)));
    }
    return *this;
  }
  // Types `text` and Enter.
  ScriptedDevice& Answer(std::string_view text) { return Type(text).Press(KeyCode::kEnter); }
  ScriptedDevice& Press(KeyCode code) {
    keys_.push_back({code, 0});
    return *this;
  }
  ScriptedDevice& Press(Key key) {
    keys_.push_back(key);
    return *this;
  }

  Key ReadKey(const ScreenImage& image) override {
    shown_ = image;
    ++keysRead_;
    if (keys_.empty()) throw ScriptExhausted();
    Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void Progress(const ScreenImage& image) override {
    ++progressCalls_;
    if (progressHook_) progressHook_(image);
  }
  void Flush(const ScreenImage& image) override { shown_ = image; }
  void Bell() override { ++bells_; }
  void DiscardTypeahead() override { keys_.clear(); }

  // Called at each Progress, e.g. to end the program in the middle of a run.
  template <typename F>
  void OnProgress(F hook) {
    progressHook_ = hook;
  }

  size_t keysLeft() const { return keys_.size(); }
  int bells() const { return bells_; }
  int progressCalls() const { return progressCalls_; }
  int keysRead() const { return keysRead_; }
  const ScreenImage& shown() const { return shown_; }

 private:
  std::deque<Key> keys_;
  ScreenImage shown_;
  int bells_ = 0;
  int progressCalls_ = 0;
  int keysRead_ = 0;
  std::function<void(const ScreenImage&)> progressHook_;
};

}  // namespace tagsmith::testing
