// The client's verdict on its picture posts: whether the encoder takes them (Quorvel.h).
#include "plugin/QuorvelState.h"

namespace quorplug {

namespace {

constexpr const char* kTag = "LNKC";
// The encoder publishes its verdict just after it clears the mailbox: a post read in that moment
// meets the words before it. A refusal needs this many picture posts in a row.
constexpr int kUnheardPostsForRefusal = 3;

double RateOf(uint32_t rateWord) { return rateWord * 0.001; }

void BeginRefusal(uint32_t codedSize, uint32_t codedRate) {
  QuorvelRefusal& refusal = g_quor.refusal;
  refusal.refused = true;
  ++refusal.count;
  refusal.width = int(g_quor.postedSize / 10000);
  refusal.height = int(g_quor.postedSize % 10000);
  refusal.rate = RateOf(g_quor.postedRate);
  refusal.codedWidth = int(codedSize / 10000);
  refusal.codedHeight = int(codedSize % 10000);
  refusal.codedRate = RateOf(codedRate);
  LogPrint(5, LogTimer(), kTag, "Pictures of %ix%i @ %.3f fps REFUSED by the encoder, which codes %ix%i @ %.3f fps: "
           "none of them is streamed", refusal.width, refusal.height, refusal.rate, refusal.codedWidth,
           refusal.codedHeight, refusal.codedRate);
}

}  // namespace

void NotePicturePosted(uint32_t sizeWord, uint32_t rateWord) {
  g_quor.postedSize = sizeWord;
  g_quor.postedRate = rateWord;
  g_quor.postedUnjudged = true;
}

void JudgePicturePosted() {
  if (!g_quor.postedUnjudged) return;
  g_quor.postedUnjudged = false;
  const uint32_t size = g_quor.lastVideo[0];
  const uint32_t rate = g_quor.lastVideo[1];
  // An encoder that asks for no size says nothing of the pictures.
  if (size == 0) return;
  QuorvelRefusal& refusal = g_quor.refusal;
  if (size == g_quor.postedSize && rate == g_quor.postedRate) {
    g_quor.unheardPosts = 0;
    if (refusal.refused) {
      refusal.refused = false;
      LogPrint(4, LogTimer(), kTag, "Pictures of %ux%u @ %.3f fps taken by the encoder again", size / 10000,
               size % 10000, RateOf(rate));
    }
    return;
  }
  if (++g_quor.unheardPosts < kUnheardPostsForRefusal) return;
  const bool same = refusal.refused && refusal.width == int(g_quor.postedSize / 10000) &&
                    refusal.height == int(g_quor.postedSize % 10000) && refusal.rate == RateOf(g_quor.postedRate);
  if (!same) BeginRefusal(size, rate);
}

void ForgetVerdict() {
  g_quor.postedUnjudged = false;
  g_quor.unheardPosts = 0;
  g_quor.refusal.refused = false;
}

QuorvelRefusal QuorvelPictureRefusal() {
  MutexObjHold hold(g_quor.mutex);
  return g_quor.refusal;
}

}  // namespace quorplug
