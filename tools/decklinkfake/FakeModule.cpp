// The fake cards as a module: the cards come from the script file that
// "FAKE_DECKLINK_SCRIPT" names; without a readable script the module has no card.
#include <cstdio>
#include <cstdlib>

#include "FakeDeckLink.h"

extern "C" __attribute__((visibility("default"))) const DeckLinkProvider* EncoderDeckLinkProvider() {
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    std::vector<fakedl::FakeCard> cards;
    std::string reason;
    const char* path = getenv("FAKE_DECKLINK_SCRIPT");
    if (path && fakedl::FakeDeckLinkLoadScript(path, &cards, &reason)) {
      fakedl::FakeDeckLinkSetCards(cards);
    } else {
      fprintf(stderr, "FakeDeckLink: no script (%s)\n", path ? reason.c_str() : "FAKE_DECKLINK_SCRIPT not set");
    }
  }
  return fakedl::FakeDeckLinkProvider();
}
