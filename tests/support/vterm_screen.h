#pragma once

#include <vterm.h>

#include <string>
#include <string_view>

namespace tagsmith::testing {

// A terminal emulator (libvterm) that the bytes a program writes are fed into, read back cell by
// cell: what a real terminal would show.
class VtermScreen {
 public:
  explicit VtermScreen(int rows = 25, int columns = 80) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtermScreen::OnProperty;
    callbacks_.sb_pushline = &VtermScreen::OnScrollOff;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    fallbacks_.osc = &VtermScreen::OnOsc;
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell Cell(int row, int column) const {  // from 1
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  // The character shown in a cell; an erased cell shows a blank.
  char32_t Char(int row, int column) const {
    char32_t c = Cell(row, column).chars[0];
    return c == 0 ? U' ' : c;
  }
  // A row as UTF-8 text.
  std::string RowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) AppendUtf8(Char(row, column), text);
    return text;
  }

  int cursorRow() const { return Cursor().row + 1; }
  int cursorColumn() const { return Cursor().col + 1; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }  // VTERM_PROP_CURSORSHAPE_*
  // How many rows went off the top (the terminal scrolled).
  int rowsScrolledOff() const { return scrolledOff_; }
  // Whether the alternate screen is in use, and how often the window title or icon name was set.
  bool altScreen() const { return altScreen_; }
  int titleChanges() const { return titleChanges_; }
  // The default foreground as the last OSC 10 set it ("rgb:aaaa/aaaa/aaaa"); empty when it was
  // never set or OSC 110 gave the terminal its own back.
  const std::string& defaultForeground() const { return defaultForeground_; }

  static void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

 private:
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  static int OnProperty(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = value->number;
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean;
    if (prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) ++self->titleChanges_;
    return 1;
  }
  // libvterm itself keeps no default colours from OSC strings; they come here whole.
  static int OnOsc(const char* command, size_t length, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    const std::string_view text(command, length);
    if (text.starts_with("10;")) self->defaultForeground_ = text.substr(3);
    if (text == "110") self->defaultForeground_.clear();
    return 1;
  }
  static int OnScrollOff(int, const VTermScreenCell*, void* user) {
    ++static_cast<VtermScreen*>(user)->scrolledOff_;
    return 1;
  }

  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  VTermParserCallbacks fallbacks_{};
  bool cursorVisible_ = true;
  int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  int scrolledOff_ = 0;
  bool altScreen_ = false;
  int titleChanges_ = 0;
  std::string defaultForeground_;
};

}  // namespace tagsmith::testing
