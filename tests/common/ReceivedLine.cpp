#include "common/ReceivedLine.h"

#include <iterator>
#include <string>
#include <string_view>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsFigure(char c) { return IsDigit(c) || c == '.'; }
bool IsNameLetter(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// Takes the longest run of characters that pass the test off the front of rest (empty when the
// first one does not).
std::string_view TakeRun(std::string_view* rest, bool (*test)(char)) {
  size_t length = 0;
  while (length < rest->size() && test((*rest)[length])) ++length;
  const std::string_view run = rest->substr(0, length);
  rest->remove_prefix(length);
  return run;
}

// Takes text off the front of rest; false when rest does not start with it.
bool Take(std::string_view* rest, std::string_view text) {
  if (!rest->starts_with(text)) return false;
  rest->remove_prefix(text.size());
  return true;
}

// The fixed fields in their order: the text before each value, and the value's characters
// (digits, or digits and points for the decimal figures).
struct FixedField {
  std::string_view before;
  bool (*valueCharacter)(char);
};
constexpr FixedField kFixedFields[] = {
    {"RECEIVED frames=", IsDigit}, {" decoded=", IsDigit},    {" damaged=", IsDigit},
    {" lost_packets=", IsDigit},   {" psnr_y_avg=", IsFigure}, {" psnr_y_min=", IsFigure},
    {" damaged_psnr_y_avg=", IsFigure}};
constexpr size_t kFixedCount = std::size(kFixedFields);

// The texts of one line: the fixed values, and the named fields after them (" name=value" each).
struct LineTexts {
  std::string_view fixed[kFixedCount];
  std::string_view named;
};

// Reads the line that starts at the front of rest, up to its newline; false when it does not
// read as a whole.
bool ReadLine(std::string_view rest, LineTexts* texts) {
  for (size_t i = 0; i < kFixedCount; ++i) {
    if (!Take(&rest, kFixedFields[i].before)) return false;
    texts->fixed[i] = TakeRun(&rest, kFixedFields[i].valueCharacter);
    if (texts->fixed[i].empty()) return false;
  }
  const char* const namedBegin = rest.data();
  while (Take(&rest, " ")) {
    if (TakeRun(&rest, IsNameLetter).empty() || !Take(&rest, "=") || TakeRun(&rest, IsFigure).empty()) return false;
  }
  texts->named = std::string_view(namedBegin, size_t(rest.data() - namedBegin));
  return Take(&rest, "\n");
}

// The first line in text that reads as a whole, wherever it starts.
bool FindLine(const std::string& text, LineTexts* texts) {
  const std::string_view all = text;
  for (size_t at = all.find(kFixedFields[0].before); at != std::string_view::npos;
       at = all.find(kFixedFields[0].before, at + 1)) {
    if (ReadLine(all.substr(at), texts)) return true;
  }
  return false;
}

uint32_t Whole(std::string_view digits) { return uint32_t(std::stoul(std::string(digits))); }

// The named field's value, key " name=": the leading digits of the first field of that name whose
// value starts with one; false when there is none.
bool NamedField(std::string_view named, std::string_view key, uint32_t* value) {
  for (size_t at = named.find(key); at != std::string_view::npos; at = named.find(key, at + 1)) {
    std::string_view rest = named.substr(at + key.size());
    const std::string_view digits = TakeRun(&rest, IsDigit);
    if (!digits.empty()) {
      *value = Whole(digits);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseReceivedLine(const std::string& text, ReceivedLine* line) {
  LineTexts texts;
  if (!FindLine(text, &texts)) return false;
  line->frames = Whole(texts.fixed[0]);
  line->decoded = Whole(texts.fixed[1]);
  line->damaged = Whole(texts.fixed[2]);
  line->lostPackets = Whole(texts.fixed[3]);
  line->psnrAverage = std::stod(std::string(texts.fixed[4]));
  line->psnrMinimum = std::stod(std::string(texts.fixed[5]));
  line->damagedPsnrAverage = std::stod(std::string(texts.fixed[6]));
  // Named fields after the fixed ones, in any order; these six must be there.
  return NamedField(texts.named, " restored=", &line->restored) &&
         NamedField(texts.named, " fec_failed=", &line->fecFailed) &&
         NamedField(texts.named, " open_failed=", &line->openFailed) &&
         NamedField(texts.named, " extra=", &line->extra) &&
         NamedField(texts.named, " no_picture=", &line->noPicture) &&
         NamedField(texts.named, " lost_other=", &line->lostOther);
}
