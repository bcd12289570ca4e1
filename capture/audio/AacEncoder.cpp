/*
 * Codes interleaved 16-bit audio into ADTS frames with libavcodec. Opening picks a channel layout
 * and rate index, opens the encoder, extracts a program config element where the layout has no
 * ADTS number, and measures the delay on a second, temporary encoder. Each Encode call turns one
 * frame into planar floats, sends it and writes out whatever packets are ready, each behind its
 * own header. Encode needs a successful Open before it; Close releases everything, and the object
 * can then be opened again.
 */
#include "capture/audio/AacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <iterator>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "AUDI";
constexpr int kAdtsHeaderBytes = 7;
constexpr int kAdtsMaxFrameBytes = 8191;  // 13-bit frame length
// The frames the probe codes before giving up on an output.
constexpr int kDelayProbeFrames = 16;

struct LayoutChoice {
  int channels;
  const char* layout;
  int adtsConfiguration;  // 0: the frame carries a program config element
};

// Layouts without a low-frequency channel, one per count the encoder codes.
constexpr LayoutChoice kLayouts[] = {
    {1, "mono", 1}, {2, "stereo", 2}, {4, "4.0", 4}, {6, "6.0", 0}, {8, "octagonal", 0}, {16, "hexadecagonal", 0},
};

const LayoutChoice* LayoutFor(int channels) {
  for (const LayoutChoice& choice : kLayouts) {
    if (choice.channels == channels) return &choice;
  }
  return nullptr;
}

void LogLibraryError(const char* what, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  LogPrint(LOG_ERROR, LogTimer(), kTag, "AAC %s: %s", what, text);
}

// An encoder context for the configuration, open; null on failure (logged).
AVCodecContext* OpenContext(const AacConfig& config, const LayoutChoice& layout) {
  // Asking by name gets the library's native encoder, whose private options are set below, rather
  // than whichever AAC encoder is registered first.
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "AAC: the library has no AAC encoder");
    return nullptr;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  context->sample_rate = config.rate;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->bit_rate = int64_t(config.perChannelRate) * config.channels;
  context->cutoff = config.bandwidth;
  context->profile = FF_PROFILE_AAC_MAIN;
  av_channel_layout_from_string(&context->ch_layout, layout.layout);
  av_opt_set_int(context->priv_data, "aac_ms", 0, 0);
  av_opt_set_int(context->priv_data, "aac_tns", 0, 0);
  av_opt_set_int(context->priv_data, "aac_pred", 1, 0);
  av_opt_set_int(context->priv_data, "aac_pce", layout.adtsConfiguration == 0, 0);
  // The decoder configuration (and with it the program config element) is written only for a
  // global header.
  if (layout.adtsConfiguration == 0) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int result = avcodec_open2(context, codec, nullptr);
  if (result < 0) {
    LogLibraryError("open", result);
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

AVFrame* AllocateFrame(const AVCodecContext* context) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  // av_frame_get_buffer sizes the planes from the sample count, format and layout, so these have
  // to be set before it.
  frame->nb_samples = context->frame_size;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
    // av_frame_free also nulls the pointer, so a failure here returns null.
    av_frame_free(&frame);
  }
  return frame;
}

// The encoder's delay in samples per channel: its priming plus the frames it takes in before the
// first one comes out, counted on a second encoder fed with silence.
int MeasureDelay(const AacConfig& config, const LayoutChoice& layout) {
  AVCodecContext* probe = OpenContext(config, layout);
  AVFrame* frame = probe ? AllocateFrame(probe) : nullptr;
  AVPacket* packet = av_packet_alloc();
  int held = -1;
  if (frame && packet) {
    for (int c = 0; c < probe->ch_layout.nb_channels; ++c) {
      // One plane per channel; extended_data is needed because the data array holds only 8
      // pointers and a layout may have 16 channels.
      std::memset(frame->extended_data[c], 0, size_t(frame->nb_samples) * sizeof(float));
    }
    for (int sent = 0; sent < kDelayProbeFrames && held < 0; ++sent) {
      frame->pts = int64_t(sent) * probe->frame_size;
      if (avcodec_send_frame(probe, frame) < 0) break;
      // The index of the frame that brings the first packet equals the number of frames held back.
      // If the second frame brings it, held is 1, and with 1024 priming samples and 1024-sample
      // frames the delay is 1024 + 1024 = 2048.
      if (avcodec_receive_packet(probe, packet) == 0) held = sent;
      av_packet_unref(packet);
    }
  }
  // The probe may be null, but then held is still -1 and it is not read.
  const int delay = held < 0 ? -1 : probe->initial_padding + held * probe->frame_size;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&probe);
  return delay;
}

}  // namespace

int AdtsFrequencyIndex(int rate) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  // The position in the table is the index itself, so the order must stay: 48000 gives 3.
  for (int index = 0; index < int(std::size(kRates)); ++index) {
    if (kRates[index] == rate) return index;
  }
  return -1;
}

void WriteAdtsHeader(uint8_t* header, int frequencyIndex, int channelConfiguration, int payloadBytes) {
  const int frameLength = payloadBytes + kAdtsHeaderBytes;
  constexpr int kMainProfile = 0;  // object type 1 - 1
  constexpr int kFullnessVariable = 0x7FF;
  header[0] = 0xFF;
  header[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
  // The channel configuration straddles two bytes, its top bit here and its lower two in the next.
  // Stereo at 48000 Hz gives 0x0C, then 0x80 for a short frame.
  header[2] = uint8_t((kMainProfile << 6) | ((frequencyIndex & 15) << 2) | ((channelConfiguration >> 2) & 1));
  header[3] = uint8_t(((channelConfiguration & 3) << 6) | ((frameLength >> 11) & 3));
  // The 13-bit length, header included, is split 2, 8 and 3 bits over three bytes; the cast drops
  // the bits already written. A 400-byte payload makes 407: 0, then 50, then 7.
  header[4] = uint8_t(frameLength >> 3);
  header[5] = uint8_t(((frameLength & 7) << 5) | (kFullnessVariable >> 6));
  header[6] = uint8_t((kFullnessVariable & 0x3F) << 2);  // one raw data block
}

bool AacEncoder::Open(const AacConfig& config) {
  // Releases an earlier opening first, so reopening leaks nothing.
  Close();
  const LayoutChoice* layout = LayoutFor(config.channels);
  frequencyIndex_ = AdtsFrequencyIndex(config.rate);
  if (!layout || frequencyIndex_ < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "AAC: no ADTS stream for %d channels at %d Hz", config.channels, config.rate);
    return false;
  }
  config_ = config;
  channelConfiguration_ = layout->adtsConfiguration;
  context_ = OpenContext(config, *layout);
  if (context_ && channelConfiguration_ == 0 &&
      !programConfig_.Parse(context_->extradata, context_->extradata_size)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "AAC: no program config element for %d channels", config.channels);
    Close();
    return false;
  }
  frame_ = context_ ? AllocateFrame(context_) : nullptr;
  packet_ = av_packet_alloc();
  // The probe runs on its own encoder, so the real one starts with no silence in its history.
  delaySamples_ = frame_ && packet_ ? MeasureDelay(config, *layout) : -1;
  // A failed context, frame, packet or probe all end up here as -1, and Close frees whatever part
  // was made.
  if (delaySamples_ < 0) {
    Close();
    return false;
  }
  nextPts_ = 0;
  return true;
}

void AacEncoder::Close() {
  // The library's free functions accept null and null their pointer, so closing twice does nothing
  // more, and Encode afterwards returns -1.
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
  // Without this reset, a later opening with a standard layout would still put the old element
  // before its frames.
  programConfig_ = AacProgramConfig{};
}

int AacEncoder::MaxOutputBytes() const { return config_.channels * 768 + 1024; }

int AacEncoder::Encode(const int16_t* interleaved, uint8_t* output, int capacity) {
  // The encoder may still hold a reference to the last frame's buffer; this call gives the frame
  // its own copy in that case, so the samples below overwrite nothing in use.
  if (!context_ || av_frame_make_writable(frame_) < 0) return -1;
  const int channels = config_.channels;
  for (int c = 0; c < channels; ++c) {
    float* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
    // Scales -32768 to -1.0 and 32767 to just under 1.0. In stereo, sample 3 of channel 1 is read
    // from index 7.
    for (int i = 0; i < frame_->nb_samples; ++i) plane[i] = float(interleaved[i * channels + c]) * (1.0f / 32768.0f);
  }
  frame_->pts = nextPts_;
  // Timestamps count samples per channel, so 1024-sample frames go 0, 1024, 2048.
  nextPts_ += frame_->nb_samples;
  const int result = avcodec_send_frame(context_, frame_);
  if (result < 0) {
    LogLibraryError("encode", result);
    return -1;
  }
  return WritePackets(output, capacity);
}

int AacEncoder::WritePackets(uint8_t* output, int capacity) {
  int written = 0;
  while (avcodec_receive_packet(context_, packet_) == 0) {
    // The payload goes in first, leaving a gap for the header, because the header needs the final
    // length, known only after any element is prefixed.
    uint8_t* payload = output + written + kAdtsHeaderBytes;
    // Bounded by both the space left and the 13-bit length field. With 2560 bytes free it is 2553;
    // with fewer than 7 it is negative and no packet fits.
    const int room = std::min(capacity - written, kAdtsMaxFrameBytes) - kAdtsHeaderBytes;
    int payloadBytes = -1;
    if (!programConfig_.Empty()) {
      payloadBytes = programConfig_.Prefix(packet_->data, packet_->size, payload, room);
    } else if (packet_->size <= room) {
      std::memcpy(payload, packet_->data, size_t(packet_->size));
      payloadBytes = packet_->size;
    }
    // The bytes are copied by now; releasing before the check covers the failure return too.
    av_packet_unref(packet_);
    if (payloadBytes < 0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "AAC frame does not fit in %d bytes", room);
      return -1;
    }
    WriteAdtsHeader(output + written, frequencyIndex_, channelConfiguration_, payloadBytes);
    written += payloadBytes + kAdtsHeaderBytes;
  }
  return written;
}
