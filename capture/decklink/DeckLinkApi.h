// The card interfaces the DeckLink driver captures through: COM-style objects with reference
// counts, the codes they take and give, and the two entry points that hand out the first
// objects. The driver sees only these declarations.
//
// Every method returns a result code (S_OK 0 on success) unless it gives a value; every object
// obtained is given back with Release. Texts returned by GetModelName and GetName are the
// caller's to free (free).
//
// Who answers the entry points is chosen at their first use (DeckLinkProvider below): a
// provider installed by the program (a test's fake card), else the module named by the
// environment variable "ENCODER_DECKLINK_MODULE", else none, and the entry points give null.
// A provider over the card maker's own library forwards each call to it; its reference clock
// must run on the monotonic raw clock (timeGetTime's), and SetCallback (null) and StopStreams
// must return only when no callback runs any more.
#pragma once

#include <cstdint>

typedef int32_t HRESULT;
typedef uint32_t ULONG;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);

// A FourCC: the 32-bit value whose bytes, most significant first, are the four letters.
constexpr uint32_t DeckLinkFourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
         uint32_t(uint8_t(text[3]));
}

// Interface identifiers of QueryInterface.
enum REFIID : uint32_t {
  IID_IUnknown = 1,
  IID_IDeckLinkAttributes,
  IID_IDeckLinkStatus,
  IID_IDeckLinkInput,
  IID_IDeckLinkConfiguration,
  IID_IDeckLinkVideoFrame3DExtensions,
  IID_IDeckLinkVideoFrameAncillaryPackets,
  IID_IDeckLinkInputCallback,
};

typedef uint32_t BMDDisplayMode;
typedef uint32_t BMDPixelFormat;
typedef uint32_t BMDFieldDominance;
typedef uint32_t BMDDisplayModeFlags;
typedef uint32_t BMDVideoInputFlags;
typedef uint32_t BMDFrameFlags;
typedef uint32_t BMDVideoInputFormatChangedEvents;
typedef uint32_t BMDDetectedVideoInputFormatFlags;
typedef uint32_t BMDTimecodeFormat;
typedef uint32_t BMDTimecodeFlags;
typedef uint32_t BMDTimecodeUserBits;
typedef uint32_t BMDAudioSampleRate;
typedef uint32_t BMDAudioSampleType;
typedef uint32_t BMDAncillaryPacketFormat;
typedef uint32_t BMDSupportedVideoModeFlags;
typedef uint32_t BMDDeckLinkAttributeID;
typedef uint32_t BMDDeckLinkStatusID;
typedef uint32_t BMDDeckLinkConfigurationID;
typedef uint32_t BMDDeckLinkAPIInformationID;
typedef int64_t BMDVideoConnection;
typedef int64_t BMDTimeValue;
typedef int64_t BMDTimeScale;

// Display modes.
constexpr BMDDisplayMode bmdModeNTSC = DeckLinkFourCC("ntsc");
constexpr BMDDisplayMode bmdModeNTSC2398 = DeckLinkFourCC("nt23");
constexpr BMDDisplayMode bmdModePAL = DeckLinkFourCC("pal ");
constexpr BMDDisplayMode bmdModeNTSCp = DeckLinkFourCC("ntsp");
constexpr BMDDisplayMode bmdModePALp = DeckLinkFourCC("palp");
constexpr BMDDisplayMode bmdModeHD720p50 = DeckLinkFourCC("hp50");
constexpr BMDDisplayMode bmdModeHD720p5994 = DeckLinkFourCC("hp59");
constexpr BMDDisplayMode bmdModeHD720p60 = DeckLinkFourCC("hp60");
constexpr BMDDisplayMode bmdModeHD1080i50 = DeckLinkFourCC("Hi50");
constexpr BMDDisplayMode bmdModeHD1080i5994 = DeckLinkFourCC("Hi59");
constexpr BMDDisplayMode bmdModeHD1080i6000 = DeckLinkFourCC("Hi60");
constexpr BMDDisplayMode bmdModeHD1080p2398 = DeckLinkFourCC("23ps");
constexpr BMDDisplayMode bmdModeHD1080p24 = DeckLinkFourCC("24ps");
constexpr BMDDisplayMode bmdModeHD1080p25 = DeckLinkFourCC("Hp25");
constexpr BMDDisplayMode bmdModeHD1080p2997 = DeckLinkFourCC("Hp29");
constexpr BMDDisplayMode bmdModeHD1080p30 = DeckLinkFourCC("Hp30");
constexpr BMDDisplayMode bmdModeHD1080p50 = DeckLinkFourCC("Hp50");
constexpr BMDDisplayMode bmdModeHD1080p5994 = DeckLinkFourCC("Hp59");
constexpr BMDDisplayMode bmdModeHD1080p6000 = DeckLinkFourCC("Hp60");
constexpr BMDDisplayMode bmdMode2k2398 = DeckLinkFourCC("2k23");
constexpr BMDDisplayMode bmdMode2k24 = DeckLinkFourCC("2k24");
constexpr BMDDisplayMode bmdMode2k25 = DeckLinkFourCC("2k25");
// The families at 2398, 24, 25, 2997, 30, 50, 5994 and 60 frames: the family's two letters, then
// "23", "24", "25", "29", "30", "50", "59", "60".
constexpr const char* kDeckLinkFamilyRates[8] = {"23", "24", "25", "29", "30", "50", "59", "60"};
constexpr BMDDisplayMode DeckLinkFamilyMode(char a, char b, int rateIndex) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 |
         uint32_t(uint8_t(kDeckLinkFamilyRates[rateIndex][0])) << 8 | uint32_t(uint8_t(kDeckLinkFamilyRates[rateIndex][1]));
}
constexpr BMDDisplayMode bmdMode2kDCI2398 = DeckLinkFamilyMode('2', 'd', 0);
constexpr BMDDisplayMode bmdMode4K2160p2398 = DeckLinkFamilyMode('4', 'k', 0);
constexpr BMDDisplayMode bmdMode4K2160p25 = DeckLinkFamilyMode('4', 'k', 2);
constexpr BMDDisplayMode bmdMode4K2160p50 = DeckLinkFamilyMode('4', 'k', 5);
constexpr BMDDisplayMode bmdMode4kDCI2398 = DeckLinkFamilyMode('4', 'd', 0);
constexpr BMDDisplayMode bmdMode8K4320p2398 = DeckLinkFamilyMode('8', 'k', 0);
constexpr BMDDisplayMode bmdMode8kDCI2398 = DeckLinkFamilyMode('8', 'd', 0);
constexpr BMDDisplayMode bmdModeCintelRAW = DeckLinkFourCC("rwci");
constexpr BMDDisplayMode bmdModeCintelCompressedRAW = DeckLinkFourCC("rwcc");
constexpr BMDDisplayMode bmdModeUnknown = DeckLinkFourCC("iunk");

// Field dominance.
constexpr BMDFieldDominance bmdUnknownFieldDominance = 0;
constexpr BMDFieldDominance bmdLowerFieldFirst = DeckLinkFourCC("lowr");
constexpr BMDFieldDominance bmdUpperFieldFirst = DeckLinkFourCC("uppr");
constexpr BMDFieldDominance bmdProgressiveFrame = DeckLinkFourCC("prog");
constexpr BMDFieldDominance bmdProgressiveSegmentedFrame = DeckLinkFourCC("psf ");

// Pixel formats.
constexpr BMDPixelFormat bmdFormat8BitYUV = DeckLinkFourCC("2vuy");
constexpr BMDPixelFormat bmdFormat10BitYUV = DeckLinkFourCC("v210");
constexpr BMDPixelFormat bmdFormat8BitBGRA = DeckLinkFourCC("BGRA");
constexpr BMDPixelFormat bmdFormat10BitRGBXLE = DeckLinkFourCC("R10l");
constexpr BMDPixelFormat bmdFormat12BitRGBLE = DeckLinkFourCC("R12L");

// Display mode flags.
constexpr BMDDisplayModeFlags bmdDisplayModeSupports3D = 1u << 0;
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec601 = 1u << 1;
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec709 = 1u << 2;
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec2020 = 1u << 3;

// Video input flags (EnableVideoInput).
constexpr BMDVideoInputFlags bmdVideoInputFlagDefault = 0;
constexpr BMDVideoInputFlags bmdVideoInputEnableFormatDetection = 1u << 0;
constexpr BMDVideoInputFlags bmdVideoInputDualStream3D = 1u << 1;

// Frame flags.
constexpr BMDFrameFlags bmdFrameFlagDefault = 0;
constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;

// Format-change events and detected signal flags.
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputDisplayModeChanged = 1u << 0;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputFieldDominanceChanged = 1u << 1;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputColorspaceChanged = 1u << 2;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputYCbCr422 = 1u << 0;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputRGB444 = 1u << 1;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputDualStream3D = 1u << 2;

// Timecodes.
constexpr BMDTimecodeFormat bmdTimecodeRP188Any = DeckLinkFourCC("rp18");
constexpr BMDTimecodeFormat bmdTimecodeVITC = DeckLinkFourCC("vitc");
constexpr BMDTimecodeFormat bmdTimecodeVITCField2 = DeckLinkFourCC("vit2");
constexpr BMDTimecodeFormat bmdTimecodeSerial = DeckLinkFourCC("seri");
constexpr BMDTimecodeFlags bmdTimecodeFlagDefault = 0;
constexpr BMDTimecodeFlags bmdTimecodeIsDropFrame = 1u << 0;

// Sound.
constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;

// Ancillary packets.
constexpr BMDAncillaryPacketFormat bmdAncillaryPacketFormatUInt8 = DeckLinkFourCC("ui08");
constexpr BMDAncillaryPacketFormat bmdAncillaryPacketFormatUInt16 = DeckLinkFourCC("ui16");

// Connections (a mask of them in BMDDeckLinkVideoInputConnections).
constexpr BMDVideoConnection bmdVideoConnectionSDI = 1;
constexpr BMDVideoConnection bmdVideoConnectionHDMI = 2;
constexpr BMDVideoConnection bmdVideoConnectionOpticalSDI = 4;
constexpr BMDVideoConnection bmdVideoConnectionComponent = 8;
constexpr BMDVideoConnection bmdVideoConnectionComposite = 16;
constexpr BMDVideoConnection bmdVideoConnectionSVideo = 32;

// Attribute, status, configuration and information identifiers.
constexpr BMDDeckLinkAttributeID BMDDeckLinkPersistentID = DeckLinkFourCC("peid");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoInputConnections = DeckLinkFourCC("vicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkMaximumAudioChannels = DeckLinkFourCC("mach");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsHDRMetadata = DeckLinkFourCC("hdrm");
constexpr BMDDeckLinkAttributeID BMDDeckLinkDeviceInterface = DeckLinkFourCC("dbus");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsDualLinkSDI = DeckLinkFourCC("sdls");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsQuadLinkSDI = DeckLinkFourCC("sqls");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsInputFormatDetection = DeckLinkFourCC("infd");
constexpr int64_t bmdDeviceInterfacePCI = DeckLinkFourCC("pci ");
constexpr int64_t bmdDeviceInterfaceUSB = DeckLinkFourCC("usb ");
constexpr int64_t bmdDeviceInterfaceThunderbolt = DeckLinkFourCC("thun");
constexpr BMDDeckLinkStatusID bmdDeckLinkStatusBusy = DeckLinkFourCC("busy");
constexpr BMDDeckLinkStatusID bmdDeckLinkStatusVideoInputSignalLocked = DeckLinkFourCC("visl");
constexpr BMDDeckLinkStatusID bmdDeckLinkStatusDetectedVideoInputMode = DeckLinkFourCC("dvim");
constexpr BMDDeckLinkStatusID bmdDeckLinkStatusDetectedVideoInputFlags = DeckLinkFourCC("dvif");
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigVideoInputConnection = DeckLinkFourCC("vicn");
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigSDIInput3DPayloadOverride = DeckLinkFourCC("3dds");
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigVideoInputConversionMode = DeckLinkFourCC("vicm");
constexpr int64_t bmdNoVideoInputConversion = DeckLinkFourCC("none");
constexpr BMDDeckLinkAPIInformationID BMDDeckLinkAPIVersion = DeckLinkFourCC("vers");

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IDeckLinkTimecode : public IUnknown {
 public:
  virtual HRESULT GetComponents(uint8_t* hours, uint8_t* minutes, uint8_t* seconds, uint8_t* frames) = 0;
  virtual HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* userBits) = 0;
  virtual BMDTimecodeFlags GetFlags() = 0;
};

class IDeckLinkVideoFrame : public IUnknown {
 public:
  virtual long GetWidth() = 0;
  virtual long GetHeight() = 0;
  virtual long GetRowBytes() = 0;
  virtual BMDPixelFormat GetPixelFormat() = 0;
  virtual BMDFrameFlags GetFlags() = 0;
  virtual HRESULT GetBytes(void** buffer) = 0;
  virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;
};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
 public:
  virtual HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) = 0;
  virtual HRESULT GetHardwareReferenceTimestamp(BMDTimeScale timeScale, BMDTimeValue* frameTime,
                                                BMDTimeValue* frameDuration) = 0;
};

class IDeckLinkVideoFrame3DExtensions : public IUnknown {
 public:
  virtual HRESULT GetFrameForRightEye(IDeckLinkVideoFrame** rightEyeFrame) = 0;
};

class IDeckLinkAncillaryPacket : public IUnknown {
 public:
  // The payload in the format asked for, valid while the packet is held; size in bytes.
  virtual HRESULT GetBytes(BMDAncillaryPacketFormat format, const void** data, uint32_t* size) = 0;
  virtual uint8_t GetDID() = 0;
  virtual uint8_t GetSDID() = 0;
  virtual uint32_t GetLineNumber() = 0;
  virtual uint8_t GetDataStreamIndex() = 0;
};

class IDeckLinkAncillaryPacketIterator : public IUnknown {
 public:
  virtual HRESULT Next(IDeckLinkAncillaryPacket** packet) = 0;
};

class IDeckLinkVideoFrameAncillaryPackets : public IUnknown {
 public:
  virtual HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator** iterator) = 0;
};

class IDeckLinkAudioInputPacket : public IUnknown {
 public:
  virtual long GetSampleFrameCount() = 0;
  virtual HRESULT GetBytes(void** buffer) = 0;
  virtual HRESULT GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) = 0;
};

class IDeckLinkDisplayMode : public IUnknown {
 public:
  virtual HRESULT GetName(const char** name) = 0;
  virtual BMDDisplayMode GetDisplayMode() = 0;
  virtual long GetWidth() = 0;
  virtual long GetHeight() = 0;
  virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
  virtual BMDFieldDominance GetFieldDominance() = 0;
  virtual BMDDisplayModeFlags GetFlags() = 0;
};

class IDeckLinkDisplayModeIterator : public IUnknown {
 public:
  virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;
};

class IDeckLinkInputCallback : public IUnknown {
 public:
  virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                          BMDDetectedVideoInputFormatFlags flags) = 0;
  virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame,
                                         IDeckLinkAudioInputPacket* audioPacket) = 0;
};

class IDeckLinkInput : public IUnknown {
 public:
  virtual HRESULT DoesSupportVideoMode(BMDDisplayMode mode, BMDPixelFormat pixelFormat,
                                       BMDSupportedVideoModeFlags flags, bool* supported) = 0;
  virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
  virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat pixelFormat, BMDVideoInputFlags flags) = 0;
  virtual HRESULT DisableVideoInput() = 0;
  virtual HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, uint32_t channels) = 0;
  virtual HRESULT DisableAudioInput() = 0;
  // Null detaches the callback; returns only when no callback runs any more.
  virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;
  virtual HRESULT StartStreams() = 0;
  // Returns only when no callback runs any more.
  virtual HRESULT StopStreams() = 0;
};

class IDeckLinkAttributes : public IUnknown {
 public:
  virtual HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) = 0;
  virtual HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) = 0;
};

class IDeckLinkStatus : public IUnknown {
 public:
  virtual HRESULT GetFlag(BMDDeckLinkStatusID id, bool* value) = 0;
  virtual HRESULT GetInt(BMDDeckLinkStatusID id, int64_t* value) = 0;
};

class IDeckLinkConfiguration : public IUnknown {
 public:
  virtual HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) = 0;
  virtual HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) = 0;
  virtual HRESULT SetInt(BMDDeckLinkConfigurationID id, int64_t value) = 0;
  virtual HRESULT GetInt(BMDDeckLinkConfigurationID id, int64_t* value) = 0;
};

class IDeckLink : public IUnknown {
 public:
  virtual HRESULT GetModelName(const char** name) = 0;
};

class IDeckLinkIterator : public IUnknown {
 public:
  // S_OK and the next card, or non-zero after the last one.
  virtual HRESULT Next(IDeckLink** card) = 0;
};

class IDeckLinkAPIInformation : public IUnknown {
 public:
  virtual HRESULT GetInt(BMDDeckLinkAPIInformationID id, int64_t* value) = 0;
};

// Null when no provider answers.
IDeckLinkIterator* CreateDeckLinkIteratorInstance();
IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance();

// Who answers the entry points. A module names its provider under the symbol
// "EncoderDeckLinkProvider" (a function with no argument returning a pointer to one).
struct DeckLinkProvider {
  IDeckLinkIterator* (*createIterator)();
  IDeckLinkAPIInformation* (*createApiInformation)();
};
constexpr const char* kDeckLinkModuleVariable = "ENCODER_DECKLINK_MODULE";
constexpr const char* kDeckLinkProviderSymbol = "EncoderDeckLinkProvider";
typedef const DeckLinkProvider* (*DeckLinkProviderEntry)();

// Installs the provider (null: none) and makes the choice final: the environment is no longer
// read. For tests; the provider must outlive every object it handed out.
void DeckLinkInstallProvider(const DeckLinkProvider* provider);
