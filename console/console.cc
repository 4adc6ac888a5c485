#include "console/console.h"

#include "console/answer_editor.h"
#include "console/answer_reading.h"
#include "console/number_text.h"

namespace tagsmith {

Console::Console(ConsoleDevice& device) : device_(device) {}

void Console::ClearScreen() {
  screen_.Clear();
}

void Console::MoveCursor(int row, int column) {
  screen_.MoveCursor(row, column);
}

void Console::ShowText(std::string_view text) {
  screen_.Fit(text.size());
  screen_.Write(text);
}

void Console::ShowLine(std::string_view text) {
  ShowText(text);
  screen_.LineEnd();
}

void Console::ShowNumber(float value) {
  std::string text = NumberText(value);
  text += ' ';
  ShowText(text);
}

void Console::ShowNumberLine(float value) {
  ShowNumber(value);
  screen_.LineEnd();
}

std::string Console::AskText(std::string_view prompt, bool questionMark, Typeahead typeahead) {
  for (;;) {
    screen_.Write(prompt);
    if (questionMark) screen_.Write("? ");
    if (typeahead == Typeahead::kDiscard) {
      Flush();
      DiscardTypeahead();
    }
    std::string text;
    const ReadOutcome outcome = ReadTextAnswer(ReadAnswerLine(), &text);
    if (outcome == ReadOutcome::kAccepted) return text;
    RefuseAnswer(outcome);
  }
}

float Console::AskNumber(std::string_view prompt, bool questionMark) {
  for (;;) {
    screen_.Write(prompt);
    if (questionMark) screen_.Write("? ");
    float value = 0;
    const ReadOutcome outcome = ReadNumberAnswer(ReadAnswerLine(), &value);
    if (outcome == ReadOutcome::kAccepted) return value;
    RefuseAnswer(outcome);
  }
}

void Console::Progress() {
  device_.Progress(screen_.image());
}

void Console::DiscardTypeahead() {
  device_.DiscardTypeahead();
}

void Console::Flush() {
  device_.Flush(screen_.image());
}

std::string Console::ReadAnswerLine() {
  AnswerEditor editor(screen_, device_);
  return editor.Run();
}

void Console::RefuseAnswer(ReadOutcome outcome) {
  // The answer's own line end has already been made, so the row below the answer is skipped.
  if (outcome == ReadOutcome::kOverflow || outcome == ReadOutcome::kTypeMismatch) {
    screen_.LineEnd();
    screen_.Write(outcome == ReadOutcome::kOverflow ? "Overflow" : "Type mismatch");
  }
  screen_.LineEnd();
  screen_.Write("Redo from start");
  screen_.LineEnd();
}

}  // namespace tagsmith
