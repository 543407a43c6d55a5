// The C binary interface between a CIM server and its providers, as the CMPI standard lays it out.
// The order of every table is the standard's and must not change. A slot that nobody here calls or
// fills is declared as CMPIUnusedSlot: it only keeps its place.
#pragma once

#include <cstdint>

extern "C" {

using CMPIType = std::uint16_t;
// The codes cross the binary interface as plain numbers, so the compiler cannot notice a wrong
// one: after a change here, the other side would read the wrong member of a CMPIValue.
inline constexpr CMPIType CMPI_null = 0;
inline constexpr CMPIType CMPI_boolean = 2;
inline constexpr CMPIType CMPI_char16 = 3;
inline constexpr CMPIType CMPI_real32 = 8;
inline constexpr CMPIType CMPI_real64 = 12;
inline constexpr CMPIType CMPI_uint8 = 128;
inline constexpr CMPIType CMPI_uint16 = 144;
inline constexpr CMPIType CMPI_uint32 = 160;
inline constexpr CMPIType CMPI_uint64 = 176;
inline constexpr CMPIType CMPI_sint8 = 192;
inline constexpr CMPIType CMPI_sint16 = 208;
inline constexpr CMPIType CMPI_sint32 = 224;
inline constexpr CMPIType CMPI_sint64 = 240;
inline constexpr CMPIType CMPI_instance = 4096;
inline constexpr CMPIType CMPI_ref = 4352;
inline constexpr CMPIType CMPI_string = 5632;
inline constexpr CMPIType CMPI_chars = 5888; // passed as the character pointer itself, not through a CMPIValue
inline constexpr CMPIType CMPI_dateTime = 6144;
// No element type above uses this bit, so the sum can be split again: an array of strings is 8192
// + 5632 = 13824, which `& CMPI_ARRAY` recognises and `& ~CMPI_ARRAY` turns back into 5632.
inline constexpr CMPIType CMPI_ARRAY = 8192; // added to the element type

using CMPIValueState = std::uint16_t;
// Apart from the good value, which is zero, each state is a single bit, so they can be combined: a
// key without a value is 0x0200 | 0x0100 = 0x0300. Test the bit in question rather than compare
// the whole state.
inline constexpr CMPIValueState CMPI_goodValue = 0;
inline constexpr CMPIValueState CMPI_nullValue = 0x0100;
inline constexpr CMPIValueState CMPI_keyValue = 0x0200;
inline constexpr CMPIValueState CMPI_notFound = 0x0400;
inline constexpr CMPIValueState CMPI_badValue = 0x8000;

// The underlying type is fixed as int, so that the code has the size of a C int inside CMPIStatus
// and can also hold a number not listed here. 1 to 17 are the status codes of CIM operations; with
// 50 and 51 a provider's cleanup declines to be unloaded.
enum CMPIrc : int {
    CMPI_RC_OK = 0,
    CMPI_RC_ERR_FAILED = 1,
    CMPI_RC_ERR_ACCESS_DENIED = 2,
    CMPI_RC_ERR_INVALID_NAMESPACE = 3,
    CMPI_RC_ERR_INVALID_PARAMETER = 4,
    CMPI_RC_ERR_INVALID_CLASS = 5,
    CMPI_RC_ERR_NOT_FOUND = 6,
    CMPI_RC_ERR_NOT_SUPPORTED = 7,
    CMPI_RC_ERR_CLASS_HAS_CHILDREN = 8,
    CMPI_RC_ERR_CLASS_HAS_INSTANCES = 9,
    CMPI_RC_ERR_INVALID_SUPERCLASS = 10,
    CMPI_RC_ERR_ALREADY_EXISTS = 11,
    CMPI_RC_ERR_NO_SUCH_PROPERTY = 12,
    CMPI_RC_ERR_TYPE_MISMATCH = 13,
    CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
    CMPI_RC_ERR_INVALID_QUERY = 15,
    CMPI_RC_ERR_METHOD_NOT_AVAILABLE = 16,
    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,
    CMPI_RC_DO_NOT_UNLOAD = 50,
    CMPI_RC_NEVER_UNLOAD = 51,
    CMPI_RC_ERR_INVALID_HANDLE = 60,
    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,
    CMPI_RC_ERROR_SYSTEM = 100,
    CMPI_RC_ERROR = 200,
};

using CMPIBoolean = unsigned char;
using CMPICount = unsigned int;
using CMPIUnusedSlot = void (*)();

// An encapsulated object is the server's own handle and a table of functions.
#define CMPI_OBJECT(Name)                                                                                              \
    struct Name##FT;                                                                                                   \
    struct Name {                                                                                                      \
        void* hdl;                                                                                                     \
        const Name##FT* ft;                                                                                            \
    }
// Each of these lines also declares the object's table by name alone, so that the signatures below
// can mention objects whose tables come later. A call passes the object itself first, as in
// `path->ft->getKey(path, name, &status)`, and the function finds its data through hdl.
CMPI_OBJECT(CMPIArgs);
CMPI_OBJECT(CMPIArray);
CMPI_OBJECT(CMPIContext);
CMPI_OBJECT(CMPIDateTime);
CMPI_OBJECT(CMPIEnumeration);
CMPI_OBJECT(CMPIInstance);
CMPI_OBJECT(CMPIObjectPath);
CMPI_OBJECT(CMPIResult);
CMPI_OBJECT(CMPISelectExp);
CMPI_OBJECT(CMPIString);
// A provider's interfaces have the same form; there the handle and the table are the provider's.
CMPI_OBJECT(CMPIInstanceMI);
CMPI_OBJECT(CMPIAssociationMI);
CMPI_OBJECT(CMPIMethodMI);
CMPI_OBJECT(CMPIIndicationMI);
#undef CMPI_OBJECT

// With 8-byte pointers this takes 16 bytes, where the other members of CMPIValue take at most 8,
// so it sets the size of the union.
struct CMPIValuePtr {
    void* ptr;
    CMPICount length;
};

// The union does not record which member is set. The CMPIType that travels with it, in CMPIData or
// as the next argument, decides: CMPI_uint16 means `uint16`, and a type with CMPI_ARRAY added
// means `array`, whatever the elements are.
union CMPIValue {
    CMPIValuePtr dataPtr; // the widest member comes first, so that {} clears the whole value
    CMPIBoolean boolean;
    std::uint16_t char16;
    std::uint8_t uint8;
    std::uint16_t uint16;
    std::uint32_t uint32;
    std::uint64_t uint64;
    std::int8_t sint8;
    std::int16_t sint16;
    std::int32_t sint32;
    std::int64_t sint64;
    float real32;
    double real64;
    CMPIInstance* inst;
    CMPIObjectPath* ref;
    CMPIArray* array;
    CMPIString* string;
    const char* chars;
    CMPIDateTime* dateTime;
};

// Look at the state before the value: with CMPI_nullValue or CMPI_notFound set there is nothing to
// read, and a pointer member must not be followed. CMPI_keyValue only marks a key, whose value is
// still good.
struct CMPIData {
    CMPIType type;
    CMPIValueState state;
    CMPIValue value;
};

// Functions either return this by value or fill it through a trailing pointer when they return
// something else. As CMPI_RC_OK is 0, `{}` means success without a message; msg may be null beside
// an error too.
struct CMPIStatus {
    CMPIrc rc;
    CMPIString* msg;
};

// Every object's table opens with these three slots.
#define CMPI_LIFECYCLE(Name)                                                                                           \
    int ftVersion;                                                                                                     \
    CMPIStatus (*release)(Name*);                                                                                      \
    Name* (*clone)(const Name*, CMPIStatus*)

struct CMPIArgsFT {
    CMPI_LIFECYCLE(CMPIArgs);
    // With 8-byte pointers, ftVersion and its padding take bytes 0 to 7, release is at 8, clone at
    // 16, addArg at 24 and getArg at 32. Without this slot, a call of getArg would land in the
    // server's addArg. To call an unused slot, give it its signature in the same position.
    CMPIUnusedSlot addArg;
    CMPIData (*getArg)(const CMPIArgs*, const char* name, CMPIStatus*);
    // Indexes run from 0 to getArgCount - 1, and the argument's name comes back through the third
    // parameter.
    CMPIData (*getArgAt)(const CMPIArgs*, CMPICount index, CMPIString** name, CMPIStatus*);
    CMPICount (*getArgCount)(const CMPIArgs*, CMPIStatus*);
};

struct CMPIArrayFT {
    CMPI_LIFECYCLE(CMPIArray);
    CMPICount (*getSize)(const CMPIArray*, CMPIStatus*);
    CMPIUnusedSlot getSimpleType;
    CMPIData (*getElementAt)(const CMPIArray*, CMPICount index, CMPIStatus*);
    // The type is the element's own, without CMPI_ARRAY, and the index must be below the size that
    // newArray was given.
    CMPIStatus (*setElementAt)(CMPIArray*, CMPICount index, const CMPIValue*, CMPIType);
};

struct CMPIContextFT {
    CMPI_LIFECYCLE(CMPIContext);
    // Names in one declaration take consecutive slots in the order written, so they must not be
    // sorted. With no callable slot of its own, a context is simply handed on to the broker's
    // functions.
    CMPIUnusedSlot getEntry, getEntryAt, getEntryCount, addEntry;
};

struct CMPIDateTimeFT {
    CMPI_LIFECYCLE(CMPIDateTime);
    CMPIUnusedSlot getBinaryFormat;
    // The text is in CIM's fixed format of 25 characters. It also tells an interval from a point
    // in time: an interval has a colon where the other has the sign of its UTC offset.
    CMPIString* (*getStringFormat)(const CMPIDateTime*, CMPIStatus*);
    CMPIUnusedSlot isInterval;
};

// Ask hasNext before each getNext. The object is const in both, so the position is kept behind
// hdl, and two loops over one enumeration share it.
struct CMPIEnumerationFT {
    CMPI_LIFECYCLE(CMPIEnumeration);
    CMPIData (*getNext)(const CMPIEnumeration*, CMPIStatus*);
    CMPIBoolean (*hasNext)(const CMPIEnumeration*, CMPIStatus*);
    CMPIUnusedSlot toArray;
};

struct CMPIInstanceFT {
    CMPI_LIFECYCLE(CMPIInstance);
    CMPIData (*getProperty)(const CMPIInstance*, const char* name, CMPIStatus*);
    CMPIUnusedSlot getPropertyAt, getPropertyCount;
    // The instance is const although a property changes, because the change happens behind hdl.
    // For CMPI_chars, the character pointer itself is cast to `const CMPIValue*`.
    CMPIStatus (*setProperty)(const CMPIInstance*, const char* name, const CMPIValue*, CMPIType);
    CMPIUnusedSlot getObjectPath;
    // Both lists end with a null pointer, as no count is passed. The keys are named apart so that
    // they survive a property list that leaves them out.
    CMPIStatus (*setPropertyFilter)(CMPIInstance*, const char** properties, const char** keys);
    CMPIUnusedSlot setObjectPath, setPropertyWithOrigin;
};

struct CMPIObjectPathFT {
    CMPI_LIFECYCLE(CMPIObjectPath);
    CMPIStatus (*setNameSpace)(CMPIObjectPath*, const char*);
    CMPIString* (*getNameSpace)(const CMPIObjectPath*, CMPIStatus*);
    CMPIUnusedSlot setHostname, getHostname, setClassName;
    CMPIString* (*getClassName)(const CMPIObjectPath*, CMPIStatus*);
    CMPIStatus (*addKey)(CMPIObjectPath*, const char* name, const CMPIValue*, CMPIType);
    CMPIData (*getKey)(const CMPIObjectPath*, const char* name, CMPIStatus*);
    CMPIData (*getKeyAt)(const CMPIObjectPath*, CMPICount index, CMPIString** name, CMPIStatus*);
    CMPICount (*getKeyCount)(const CMPIObjectPath*, CMPIStatus*);
    CMPIUnusedSlot setNameSpaceFromObjectPath, setHostAndNameSpaceFromObjectPath;
    CMPIUnusedSlot getClassQualifier, getPropertyQualifier, getMethodQualifier, getParameterQualifier, toString;
};

// A provider hands over its results one by one, as data, instances or paths according to the
// operation, and calls returnDone after the last. Each call can fail, so its status matters as
// much as the provider's own.
struct CMPIResultFT {
    CMPI_LIFECYCLE(CMPIResult);
    CMPIStatus (*returnData)(const CMPIResult*, const CMPIValue*, CMPIType);
    CMPIStatus (*returnInstance)(const CMPIResult*, const CMPIInstance*);
    CMPIStatus (*returnObjectPath)(const CMPIResult*, const CMPIObjectPath*);
    CMPIStatus (*returnDone)(const CMPIResult*);
    CMPIUnusedSlot returnError;
};

struct CMPISelectExpFT {
    CMPI_LIFECYCLE(CMPISelectExp);
    CMPIUnusedSlot evaluate;
    CMPIString* (*getString)(const CMPISelectExp*, CMPIStatus*);
    CMPIUnusedSlot getDOC, getCOD, getProjection, evaluateUsingAccessor;
};

struct CMPIStringFT {
    CMPI_LIFECYCLE(CMPIString);
    // The characters belong to the string: the caller must not free them, and must copy them if
    // they are to outlive it.
    const char* (*getCharPtr)(const CMPIString*, CMPIStatus*);
};
#undef CMPI_LIFECYCLE

// The broker is the first argument of the functions in both of its typed tables. The last two
// tables are left as untyped pointers, which keep their places just as unused slots do.
struct CMPIBroker {
    void* hdl;
    const struct CMPIBrokerFT* bft;
    const struct CMPIBrokerEncFT* eft;
    const void* xft; // operating system services
    const void* mft; // memory services
};

// Unlike an object's table, this one has no release or clone. The two integers share the first 8
// bytes, so with 8-byte pointers brokerName is at 8 and deliverIndication, after three unused
// slots, at 40.
struct CMPIBrokerFT {
    unsigned int brokerCapabilities;
    unsigned int brokerVersion;
    const char* brokerName;
    CMPIUnusedSlot prepareAttachThread, attachThread, detachThread;
    CMPIStatus (*deliverIndication)(const CMPIBroker*, const CMPIContext*, const char* nameSpace, const CMPIInstance*);
    CMPIEnumeration* (*enumerateInstanceNames)(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                                               CMPIStatus*);
    CMPIInstance* (*getInstance)(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char** properties,
                                 CMPIStatus*);
    CMPIObjectPath* (*createInstance)(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const CMPIInstance*,
                                      CMPIStatus*);
    CMPIUnusedSlot modifyInstance;
    CMPIStatus (*deleteInstance)(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*);
    CMPIUnusedSlot execQuery, enumerateInstances, associators, associatorNames, references, referenceNames;
    CMPIUnusedSlot invokeMethod, setProperty, getProperty;
};

// These functions make the objects that a provider fills and returns. The server reclaims them
// after the provider's call, so whatever must last longer has to be cloned, and the clone released
// by its holder.
struct CMPIBrokerEncFT {
    int ftVersion;
    CMPIInstance* (*newInstance)(const CMPIBroker*, const CMPIObjectPath*, CMPIStatus*);
    CMPIObjectPath* (*newObjectPath)(const CMPIBroker*, const char* nameSpace, const char* className, CMPIStatus*);
    CMPIUnusedSlot newArgs;
    CMPIString* (*newString)(const CMPIBroker*, const char*, CMPIStatus*);
    // The element type goes in without CMPI_ARRAY, which is added when the finished array is set
    // as a property: elements of 5632, property of 13824.
    CMPIArray* (*newArray)(const CMPIBroker*, CMPICount size, CMPIType elementType, CMPIStatus*);
    CMPIUnusedSlot newDateTime;
    // Microseconds since the Unix epoch, or a length of time if `interval` is true: 90 seconds are
    // 90,000,000.
    CMPIDateTime* (*newDateTimeFromBinary)(const CMPIBroker*, std::uint64_t microseconds, CMPIBoolean interval,
                                           CMPIStatus*);
    CMPIUnusedSlot newDateTimeFromChars, newSelectExp;
    // True for a subclass of the named class as well, which comparing class names would miss.
    CMPIBoolean (*classPathIsA)(const CMPIBroker*, const CMPIObjectPath*, const char* className, CMPIStatus*);
    CMPIUnusedSlot toString, isOfType, getType, getMessage, logMessage, trace;
    CMPIUnusedSlot newCMPIError, openMessageFile, closeMessageFile, getMessage2;
};

// The providers' tables, with the signatures of version 90.
inline constexpr int CMPIVersion090 = 90;

// The use supplies the last semicolon. ftVersion states which version of the interface the table
// follows, while miVersion is the provider's own.
#define CMPI_PROVIDER_HEAD(Name)                                                                                       \
    int ftVersion;                                                                                                     \
    int miVersion;                                                                                                     \
    const char* miName;                                                                                                \
    CMPIStatus (*cleanup)(Name*, const CMPIContext*)

struct CMPIInstanceMIFT {
    CMPI_PROVIDER_HEAD(CMPIInstanceMI);
    CMPIStatus (*enumInstanceNames)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*);
    // A null property list asks for all properties; otherwise the list ends with a null pointer.
    CMPIStatus (*enumInstances)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                const char** properties);
    CMPIStatus (*getInstance)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                              const char** properties);
    CMPIStatus (*createInstance)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                 const CMPIInstance*);
    CMPIStatus (*setInstance)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                              const CMPIInstance*, const char** properties);
    CMPIStatus (*deleteInstance)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*);
    CMPIStatus (*execQuery)(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                            const char* query, const char* language);
};

// A null class or role does not restrict the answer. The first two functions return the objects at
// the far end, the other two the associations themselves, so resultClass names an association
// class in the latter.
struct CMPIAssociationMIFT {
    CMPI_PROVIDER_HEAD(CMPIAssociationMI);
    CMPIStatus (*associators)(CMPIAssociationMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                              const char* assocClass, const char* resultClass, const char* role, const char* resultRole,
                              const char** properties);
    CMPIStatus (*associatorNames)(CMPIAssociationMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                  const char* assocClass, const char* resultClass, const char* role,
                                  const char* resultRole);
    CMPIStatus (*references)(CMPIAssociationMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                             const char* resultClass, const char* role, const char** properties);
    CMPIStatus (*referenceNames)(CMPIAssociationMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                 const char* resultClass, const char* role);
};

struct CMPIMethodMIFT {
    CMPI_PROVIDER_HEAD(CMPIMethodMI);
    // The method's return value goes through the result with returnData, and its output parameters
    // through `out`.
    CMPIStatus (*invokeMethod)(CMPIMethodMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                               const char* method, const CMPIArgs* in, CMPIArgs* out);
};

struct CMPIIndicationMIFT {
    CMPI_PROVIDER_HEAD(CMPIIndicationMI);
    CMPIStatus (*authorizeFilter)(CMPIIndicationMI*, const CMPIContext*, const CMPIResult*, const CMPISelectExp*,
                                  const char* className, const CMPIObjectPath*, const char* owner);
    CMPIStatus (*mustPoll)(CMPIIndicationMI*, const CMPIContext*, const CMPIResult*, const CMPISelectExp*,
                           const char* className, const CMPIObjectPath*);
    // The flag lets a provider start its watch once and stop it once: for two filters on a class,
    // activation passes true and then false, and deactivation false and then true.
    CMPIStatus (*activateFilter)(CMPIIndicationMI*, const CMPIContext*, const CMPIResult*, const CMPISelectExp*,
                                 const char* className, const CMPIObjectPath*, CMPIBoolean firstActivation);
    CMPIStatus (*deActivateFilter)(CMPIIndicationMI*, const CMPIContext*, const CMPIResult*, const CMPISelectExp*,
                                   const char* className, const CMPIObjectPath*, CMPIBoolean lastActivation);
    CMPIStatus (*enableIndications)(CMPIIndicationMI*, const CMPIContext*);
    CMPIStatus (*disableIndications)(CMPIIndicationMI*, const CMPIContext*);
};
#undef CMPI_PROVIDER_HEAD

} // extern "C"
