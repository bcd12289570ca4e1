/*
 * Connects the fake's provider to the installer of the card interfaces.
 */
#include "FakeDeckLink.h"

namespace fakedl {

void FakeDeckLinkInstall() { DeckLinkInstallProvider(FakeDeckLinkProvider()); }

}  // namespace fakedl
