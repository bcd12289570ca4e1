// The OpenFX programming interface as the plug-in uses it: the C types, status codes, action
// and property names and the suite tables (version 1) by which a host and an image effect talk.
// Layouts, names and values follow the published OpenFX standard so that any conforming host
// loads the module; only what the effect and the test host use is declared. A value is the
// string the standard's header gives, which is not always its macro's name without the "k"
// (OfxFieldNone, OfxImageAlphaPremultiplied...): a test holds every value against a table
// written from the standard's headers.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zero is success, but a nonzero value isn't always an error: the reply codes 12 to 14 are
// ordinary answers to an action. Compare with the named code instead of testing for nonzero.
typedef int OfxStatus;
// Counted in frames, not seconds. It is a double because a host may ask for a moment between two
// frames, such as 10.5.
typedef double OfxTime;

// The struct tags behind these handles have no definition here, so the plug-in can only pass the
// pointers back to the host's suites. Separate tags let the compiler reject a clip handle given
// where a parameter handle belongs.
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
// Stands for the effect's descriptor during the describe actions and for one instance later. It
// reaches the entry point as a const void*, so the effect must cast it before calling a suite.
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxMutex* OfxMutexHandle;

// The upper edges are exclusive, so width is x2 - x1: {0, 0, 1920, 1080} covers 1920 by 1080
// pixels, the last one at (1919, 1079). The y axis points up.
typedef struct OfxRectI {
  // Four ints in this order match a four-int rectangle property, so such a property can be fetched
  // with propGetIntN and a count of 4 into &x1. Reordering the fields would break that.
  int x1, y1, x2, y2;
} OfxRectI;
typedef struct OfxRectD {
  double x1, y1, x2, y2;
} OfxRectD;
typedef struct OfxPointD {
  double x, y;
} OfxPointD;

typedef struct OfxHost {
  OfxPropertySetHandle host;
  // Returns an untyped table, or null when the host lacks that suite or version. The caller casts
  // it to the struct matching the name and version asked for; a wrong pairing compiles and then
  // calls through the wrong slots.
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

// This is a function type, not a pointer type, which is why OfxPlugin stores it with a star. The
// action arrives as a string and must be compared by content, not by address. What handle means
// depends on the action, and either property set may be null for actions that carry no arguments.
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                       OfxPropertySetHandle outArgs);

// The host reads this struct directly from the module's memory, so the field order is binary
// layout, and the struct and its strings must outlive the call that hands it out.
typedef struct OfxPlugin {
  const char* pluginApi;
  int apiVersion;
  // Hosts use this string, together with the major version, to find the effect again in a saved
  // project. Changing it makes old projects lose the effect, whereas a label can be changed
  // freely.
  const char* pluginIdentifier;
  // A new major version counts as a different, incompatible effect; a new minor one is taken to
  // replace the older minors.
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  // Called before the first action, so the entry point can rely on the stored host pointer when it
  // fetches suites.
  void (*setHost)(OfxHost* host);
  OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

// Status codes.
#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
// Stronger than kOfxStatFailed: it tells the host that the effect can't go on, not just that one
// action went wrong.
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
// Says that the effect left the action to the host's default. For the identity question it means
// "not an identity, so render", while kOfxStatOK means "pass the named clip through"; mixing them
// up would skip rendering.
#define kOfxStatReplyDefault ((int)14)
// The one code outside the run from 0 to 14, so a table indexed by status can't cover it.
#define kOfxStatErrImageFormat ((int)1000)

// Plug-in API.
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

// Actions.
#define kOfxActionLoad "OfxActionLoad"
// The counterpart of the load action; what was acquired there is released here, after the
// instances are gone.
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
// Follows the general describe action, once for each context the host takes up. Clips and
// parameters are defined here, because their set may differ between contexts.
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
// Asked ahead of a render, so the host can use an input clip's image directly instead of calling
// the render action.
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
// Brackets a run of render actions together with the end action below, and a run may be a single
// frame.
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"

// Suite names.
#define kOfxPropertySuite "OfxPropertySuite"
#define kOfxImageEffectSuite "OfxImageEffectSuite"
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMemorySuite "OfxMemorySuite"
#define kOfxMessageSuite "OfxMessageSuite"
// The message suite's type of an error the user can mend.
#define kOfxMessageError "OfxMessageError"

// Properties (every name in this section is checked against the test host's list of the
// standard's names). Those the standard added after its first versions (the plug-in's version
// and description, the GPU render flags, the spatial-awareness flag, the render's sequential
// status) may be missing on a host: the effect writes them as optional.
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropChangeReason "OfxPropChangeReason"
// A pointer slot on the instance's property set for the effect's own data. The host doesn't
// interpret or free it, so the effect must do so when the instance is destroyed.
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
// Takes one of the kOfxImageEffectRender... values below, which tell the host how far it may run
// renders at the same time.
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
// The string lacks the "Supports" that the macro has. Deriving it from the macro's name would give
// a property that hosts don't know.
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#define kOfxImageEffectPropCudaRenderSupported "OfxImageEffectPropCudaRenderSupported"
#define kOfxImageEffectPropCudaStreamSupported "OfxImageEffectPropCudaStreamSupported"
#define kOfxImageEffectPropNoSpatialAwareness "OfxImageEffectPropNoSpatialAwareness"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
// Here the string drops "Project", so it reads like a general pixel aspect ratio although it
// describes the project.
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
// Two doubles, x and y. At a proxy scale of 0.5, a 1920 by 1080 frame is rendered as 960 by 540,
// so sizes given in full-scale units must be multiplied by it.
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
// Four ints in pixels, the part of the output to fill. It can be smaller than the output image's
// bounds, so loops must run over it and not over the bounds.
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"
#define kOfxImageEffectPropCudaEnabled "OfxImageEffectPropCudaEnabled"
#define kOfxImageEffectPropCudaStream "OfxImageEffectPropCudaStream"
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
// The step in bytes from one row to the next. It may include padding and may be negative, so it
// can't be replaced by width times pixel size: a 1920-wide RGBA float row has 30720 bytes of
// pixels, but the step may be larger.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
// Points at the pixel (x1, y1) of the bounds, the bottom left one. For RGBA float, pixel (x, y)
// lies at data + (y - y1) * rowBytes + (x - x1) * 16, counted in bytes.
#define kOfxImagePropData "OfxImagePropData"
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxParamPropStringMode "OfxParamPropStringMode"

// A host extension published beside the standard (a grading host's additions): 1 on a clip
// instance whose images are fetched for a thumbnail. Its value is spelt with the leading "k".
#define kOfxImageClipPropThumbnail "kOfxImageClipPropThumbnail"

// Property values.
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
// The middle level: different instances may render at once, but a single instance gets one render
// at a time. State shared between instances still needs a lock.
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamStringIsLabel "OfxParamStringIsLabel"
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"
#define kOfxTypeParameter "OfxTypeParameter"
// Marks an image or render as whole frames, not one field of an interlaced picture.
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxChangeUserEdited "OfxChangeUserEdited"

// Suites.
typedef struct OfxPropertySuiteV1 {
  // The slots of this and the following tables are called by position, so inserting, removing or
  // swapping one shifts the later calls onto the wrong host function. The index picks one element
  // of a property, counted from 0.
  OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index, void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index, const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index, int value);
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void* const* value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                              const char* const* value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, const double* value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count, const int* value);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index, void** value);
  // Though the type is char**, the string stays the host's: don't write to it or free it, and copy
  // it if it is needed later.
  OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index, char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index, double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index, int* value);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void** value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count, char** value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, double* value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count, int* value);
  OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
  // Gives the number of elements, which is what the N getters need to size their buffers for
  // properties of variable length.
  OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  // Valid only while the effect is being described in a context; instances look their clips up
  // with clipGetHandle.
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  // The image comes as a property set holding its bounds, row step and data pointer. Each
  // successful fetch must be matched by one clipReleaseImage, on early returns too, and the pixels
  // must not be touched after that. A null region leaves the choice of area to the host.
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  // Returns a plain flag, not an OfxStatus: nonzero means the host wants the render stopped. Long
  // loops should poll it.
  int (*abort)(OfxImageEffectHandle imageEffect);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes, OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  // The address is valid only between this call and the unlock; the handle itself remains until
  // imageMemoryFree.
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

typedef struct OfxParameterSuiteV1 {
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
  // The compiler can't check the variable arguments: they must be pointers to the parameter's own
  // type, int* for a boolean and char** for a string. A wrong type makes the host write past or
  // misread the variable.
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  // Takes the values themselves, not pointers as the getter does: an int for a boolean, a const
  // char* for a string.
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset, const void* frameRange);
  // Groups the changes made up to paramEditEnd into one undo step under the given name, so the two
  // calls must be paired.
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

typedef OfxStatus(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
  // Returns only when all calls of func have finished, so customArg may point to the caller's
  // stack. The host may use fewer threads than asked, so work must be split by the threadMax that
  // func receives.
  OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  int (*multiThreadIsSpawnedThread)(void);
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

typedef struct OfxMemorySuiteV1 {
  // The handle may be an effect instance to charge the memory to, or null. Memory from here goes
  // back through memoryFree, not free().
  OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
  OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

typedef struct OfxMessageSuiteV1 {
  // The format and what follows work as in printf, so text that may hold a percent sign should be
  // passed through "%s".
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

// The module's two exported functions.
OfxPlugin* OfxGetPlugin(int nth);
// The host asks for this count, then calls OfxGetPlugin with 0 up to count - 1. Both are found by
// name in the module, so they need the C linkage opened above.
int OfxGetNumberOfPlugins(void);

#ifdef __cplusplus
}
#endif
