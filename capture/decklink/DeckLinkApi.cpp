/*
 * Hands out the first DeckLink objects through a provider that is chosen once and then kept. Both
 * Create functions ask CurrentProvider, which loads the module on first use unless
 * DeckLinkInstallProvider has already set a choice. The choice is shared by all threads under one
 * mutex, which is released before the provider's own functions run.
 */
#include "capture/decklink/DeckLinkApi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "BMCA";

struct ProviderChoice {
  std::mutex mutex;
  bool chosen = false;
  const DeckLinkProvider* provider = nullptr;
};

ProviderChoice& Choice() {
  static ProviderChoice* choice = new ProviderChoice;  // used until the very end of the program
  return *choice;
}

// The module named by the environment; it stays loaded to the end of the program.
const DeckLinkProvider* LoadModuleProvider() {
  const char* path = getenv(kDeckLinkModuleVariable);
  if (!path || !*path) return nullptr;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Card module %s not loaded: %s", path, dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<DeckLinkProviderEntry>(dlsym(module, kDeckLinkProviderSymbol));
  const DeckLinkProvider* provider = entry ? entry() : nullptr;
  // Both functions are required of a module, so the Create functions call them without a test.
  if (!provider || !provider->createIterator || !provider->createApiInformation) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Card module %s has no provider", path);
    return nullptr;
  }
  return provider;
}

const DeckLinkProvider* CurrentProvider() {
  ProviderChoice& choice = Choice();
  // Held while the module loads, so threads racing on first use share one choice. The module's
  // entry function must not call the Create functions, which would lock this mutex again.
  std::lock_guard<std::mutex> hold(choice.mutex);
  if (!choice.chosen) {
    choice.provider = LoadModuleProvider();
    // Set even when loading failed, so a bad module is tried once and later calls get null at
    // once.
    choice.chosen = true;
  }
  return choice.provider;
}

}  // namespace

IDeckLinkIterator* CreateDeckLinkIteratorInstance() {
  const DeckLinkProvider* provider = CurrentProvider();
  return provider ? provider->createIterator() : nullptr;
}

IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance() {
  const DeckLinkProvider* provider = CurrentProvider();
  return provider ? provider->createApiInformation() : nullptr;
}

void DeckLinkInstallProvider(const DeckLinkProvider* provider) {
  ProviderChoice& choice = Choice();
  std::lock_guard<std::mutex> hold(choice.mutex);
  choice.provider = provider;
  choice.chosen = true;
}
