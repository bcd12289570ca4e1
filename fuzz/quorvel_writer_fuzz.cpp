// The plug-in's transport client against whatever the encoder's side of the shared memory holds:
// the input becomes the command object (and tells which slots and blocks exist and how large),
// then goes through connect, acceptance, attach, a picture post, a repeat, a sound post, a second
// look after the input's later bytes changed the header, and the disconnect. Nothing may be read
// or written outside the objects, and a frame handed out must lie inside its slot.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "FuzzCheck.h"
#include "capture/quorvel/QuorvelWire.h"
#include "capture/quorvel/QuorvelWriter.h"
#include "plugin/Quorvel.h"

namespace {

// Objects in anonymous memory, reserved lazily so that full-size slots cost nothing untouched.
class FuzzObjects : public QuorMapper {
 public:
  ~FuzzObjects() override {
    for (auto& [name, object] : objects_) munmap(object.first, object.second);
  }
  uint8_t* Add(const std::string& name, uint64_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    Check(memory != MAP_FAILED);
    objects_[name] = {static_cast<uint8_t*>(memory), size};
    return static_cast<uint8_t*>(memory);
  }
  quor::Region Map(const char* name, uint64_t size) override {
    auto found = objects_.find(name);
    if (found == objects_.end() || found->second.second < size) return {};
    return quor::Region{found->second.first, size};
  }
  void Unmap(const quor::Region&) override {}
  bool Inside(const uint8_t* p, uint64_t bytes) const {
    for (const auto& [name, object] : objects_) {
      if (p >= object.first && p + bytes <= object.first + object.second) return true;
    }
    return false;
  }

 private:
  std::map<std::string, std::pair<uint8_t*, uint64_t>> objects_;
};

uint32_t g_fuzzClock = 5000;
uint32_t FuzzClock() { return g_fuzzClock; }

uint8_t ByteAt(const uint8_t* data, size_t size, size_t i) { return i < size ? data[i] : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzObjects objects;
  uint8_t* command = objects.Add("/quorvel_cmd", quor::kCommandSize);
  memcpy(command, data, std::min<size_t>(size, quor::kCommandSize));
  // The first bytes pick the objects that exist: slot and block counts and whether they are short.
  const int slots = ByteAt(data, size, 12) % 34;
  const int blocks = ByteAt(data, size, 20) % 3;
  const bool shortObjects = (ByteAt(data, size, 4) & 1) != 0;
  for (int i = 0; i < slots; ++i) {
    objects.Add("/quorvel_pic_" + std::to_string(i), shortObjects && i == slots - 1 ? 16384 : quor::kSlotSize);
  }
  for (int i = 0; i < blocks; ++i) objects.Add("/quorvel_pcm_" + std::to_string(i), quor::kBlockSize);
  g_fuzzClock += 1000;
  quorplug::QuorvelConfigure(&objects, nullptr, FuzzClock);
  const quor::Region cmd{command, quor::kCommandSize};

  quorplug::QuorvelConnect();
  if (ByteAt(data, size, 5) & 1) {  // the encoder accepts what the connect record asks
    quor::StoreWord(cmd, quor::kOffAcceptedTag, quor::LoadWord(cmd, quor::kOffConnectTag));
    quor::StoreWord(cmd, quor::kOffAcceptedId, quor::LoadWord(cmd, quor::kOffConnectId));
  }
  quorplug::QuorvelConnect();
  const int width = 1 + ByteAt(data, size, 6) % 40;
  const int height = 1 + ByteAt(data, size, 7) % 20;
  const VideoPack pack = (ByteAt(data, size, 8) & 1) ? kVideoPackA46L : kVideoPackRGBA;
  quorplug::QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(pack, width, height, 0);
  if (frame) {
    Check(objects.Inside(frame->Data(), uint64_t(frame->Size())));
    memset(frame->Data(), 0x5A, size_t(frame->Size()));
    quorplug::QuorvelSendNew(1.0, frame);
    quorplug::QuorvelReleaseVideoFrame(frame);
  }
  quorplug::QuorvelSendSkip(1.04);
  quorplug::QuorvelSetAudioFormat(1 + ByteAt(data, size, 9) % 8, 48000);
  int16_t samples[64] = {};
  quorplug::QuorvelPrebuffAudio(1.0, samples, 2, 32, quorplug::kQuorvelS16);
  quorplug::QuorvelSendAudioBuffer();
  // The encoder's side changes under the client: the input's second page over the header.
  if (size > quor::kCommandSize) {
    memcpy(command, data + quor::kCommandSize, std::min<size_t>(size - quor::kCommandSize, 368));
  }
  g_fuzzClock += 600;
  quorplug::QuorvelConnect();
  frame = quorplug::QuorvelAllocVideoFrame(pack, width, height, 0);
  if (frame) {
    Check(objects.Inside(frame->Data(), uint64_t(frame->Size())));
    frame->Data()[frame->Size() - 1] = 1;
    quorplug::QuorvelSendCopy(1.08, frame);
    quorplug::QuorvelReleaseVideoFrame(frame);
  }
  quorplug::QuorvelConnect();
  quorplug::QuorvelDisconnect();
  quorplug::QuorvelConfigure(nullptr, nullptr, nullptr);
  return 0;
}
