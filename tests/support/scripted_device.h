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
//
// Each key of the script is typed when the program asks for it, as by an operator who reads
// each question before answering, unless it is typed ahead (TypeAhead): such keys wait in the
// keyboard's buffer from the start, or from when the key before them was read, so
// DiscardTypeahead throws away the typed-ahead keys at the front of the script and no others.
class ScriptedDevice : public ConsoleDevice {
 public:
  // Types the characters of `text`; "\r" and "\n" are Enter.
  ScriptedDevice& Type(std::string_view text) { return Add(text, false); }
  // The same, typed ahead: the keys wait before the program asks for them.
  ScriptedDevice& TypeAhead(std::string_view text) { return Add(text, true); }
  // Types `text` and Enter.
  ScriptedDevice& Answer(std::string_view text) { return Type(text).Press(KeyCode::kEnter); }
  ScriptedDevice& Press(KeyCode code) {
    keys_.push_back({{code, 0}, false});
    return *this;
  }
  ScriptedDevice& Press(Key key) {
    keys_.push_back({key, false});
    return *this;
  }
  // The same, typed ahead.
  ScriptedDevice& PressAhead(Key key) {
    keys_.push_back({key, true});
    return *this;
  }

  Key ReadKey(const ScreenImage& image) override {
    shown_ = image;
    ++keysRead_;
    if (keys_.empty()) throw ScriptExhausted();
    Key key = keys_.front().key;
    keys_.pop_front();
    return key;
  }
  void Progress(const ScreenImage& image) override {
    ++progressCalls_;
    if (progressHook_) progressHook_(image);
  }
  void Flush(const ScreenImage& image) override { shown_ = image; }
  void Bell() override { ++bells_; }
  void DiscardTypeahead() override {
    ++discards_;
    while (!keys_.empty() && keys_.front().ahead) keys_.pop_front();
  }

  // Called at each Progress, e.g. to end the program in the middle of a run.
  template <typename F>
  void OnProgress(F hook) {
    progressHook_ = hook;
  }

  size_t keysLeft() const { return keys_.size(); }
  int bells() const { return bells_; }
  int progressCalls() const { return progressCalls_; }
  int keysRead() const { return keysRead_; }
  int discards() const { return discards_; }
  const ScreenImage& shown() const { return shown_; }

 private:
  ScriptedDevice& Add(std::string_view text, bool ahead) {
    for (char c : text) {
      if (c == '\r' || c == '\n')
        keys_.push_back({{KeyCode::kEnter, 0}, ahead});
      else
        keys_.push_back({Key::Char(static_cast<uint8_t>(c)), ahead});
    }
    return *this;
  }

  struct Scripted {
    Key key;
    bool ahead;  // typed before the program asks for it
  };
  std::deque<Scripted> keys_;
  int discards_ = 0;
  ScreenImage shown_;
  int bells_ = 0;
  int progressCalls_ = 0;
  int keysRead_ = 0;
  std::function<void(const ScreenImage&)> progressHook_;
};

}  // namespace tagsmith::testing
