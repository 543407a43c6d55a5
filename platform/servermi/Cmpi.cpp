#include "servermi/Cmpi.h"

#include <iomanip>
#include <sstream>

namespace {

thread_local const CMPIBroker* tBroker = nullptr;

const CMPIBroker* currentBroker() {
    if (!tBroker)
        throw CmpiStatus(CMPI_RC_ERR_INVALID_HANDLE);
    return tBroker;
}

std::string textOf(const CMPIString* string) {
    const char* text = string ? string->ft->getCharPtr(string, nullptr) : nullptr;
    return text ? text : "";
}

void check(const CMPIStatus& status) {
    if (status.rc != CMPI_RC_OK)
        throw CmpiStatus(status.rc, textOf(status.msg));
}

/// Calls a function of the server that reports its status through a last argument.
template <class Function, class... Arguments>
auto call(Function function, Arguments... arguments) {
    CMPIStatus status{};
    const auto result = function(arguments..., &status);
    check(status);
    return result;
}

/// The same for a function in an object's own table.
template <class Object, class Slot, class... Arguments>
auto ask(Object* object, Slot slot, Arguments... arguments) {
    return call(object->ft->*slot, object, arguments...);
}

/// Calls a function in an object's own table that returns its status.
template <class Object, class Slot, class... Arguments>
void tell(Object* object, Slot slot, Arguments... arguments) {
    check((object->ft->*slot)(object, arguments...));
}

template <class Slot, class... Arguments>
auto askBroker(Slot slot, Arguments... arguments) {
    const CMPIBroker* broker = currentBroker();
    return call(broker->eft->*slot, broker, arguments...);
}

/// Servers differ in whether a value that is not there is a failure; here it always is.
CmpiData present(const CMPIData& raw, const char* name) {
    const CmpiData data(raw);
    if (data.isNullValue())
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND, std::string(name) + " has no value");
    return data;
}

// The C interface predates const, and only reads these lists.
const char** raw(CmpiPropertyList list) {
    return const_cast<const char**>(list);
}

std::string textOf(const CMPIArray* array) {
    std::string text;
    const CMPICount size = ask(array, &CMPIArrayFT::getSize);
    for (CMPICount i = 0; i < size; ++i)
        text += (i ? "," : "") + zem::pirn_cim::toString(CmpiData(ask(array, &CMPIArrayFT::getElementAt, i)));
    return "{" + text + "}";
}

} // namespace

CmpiData::CmpiData(const CmpiObjectPath& path) : mData{CMPI_ref, CMPI_goodValue, {.ref = path.getEnc()}} {}

CmpiData::CmpiData(const CmpiArray& array)
    : mData{static_cast<CMPIType>(CMPI_ARRAY | array.getElementType()), CMPI_goodValue, {.array = array.getEnc()}} {}

CmpiData::CmpiData(const CmpiDateTime& time) : mData{CMPI_dateTime, CMPI_goodValue, {.dateTime = time.getEnc()}} {}

const CMPIValue& CmpiData::expect(CMPIType type) const {
    if (isNullValue())
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND);
    if (mData.type != type)
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    return mData.value;
}

CmpiData::operator std::string() const {
    if (mData.type == CMPI_chars && value())
        return mData.value.chars;
    return textOf(expect(CMPI_string).string);
}

CmpiData::operator std::int32_t() const {
    return expect(CMPI_sint32).sint32;
}

CmpiData::operator CmpiObjectPath() const {
    return CmpiObjectPath(expect(CMPI_ref).ref);
}

const CMPIValue* CmpiData::value() const {
    if (isNullValue())
        return nullptr;
    return mData.type == CMPI_chars ? reinterpret_cast<const CMPIValue*>(mData.value.chars) : &mData.value;
}

CmpiArray::CmpiArray(CMPICount size, CMPIType elementType)
    : CmpiHandle(Created{askBroker(&CMPIBrokerEncFT::newArray, size, elementType)}), mElementType(elementType) {}

void CmpiArray::setElementAt(CMPICount index, const CmpiData& value) {
    tell(getEnc(), &CMPIArrayFT::setElementAt, index, value.value(), value.type());
}

CmpiDateTime::CmpiDateTime(std::uint64_t microsecondsSinceEpoch)
    : CmpiHandle(Created{askBroker(&CMPIBrokerEncFT::newDateTimeFromBinary, microsecondsSinceEpoch, false)}) {}

CmpiObjectPath::CmpiObjectPath(const char* nameSpace, const char* className)
    : CmpiHandle(Created{askBroker(&CMPIBrokerEncFT::newObjectPath, nameSpace, className)}) {}

void CmpiObjectPath::setNameSpace(const char* nameSpace) {
    tell(getEnc(), &CMPIObjectPathFT::setNameSpace, nameSpace);
}

void CmpiObjectPath::setKey(const char* name, const CmpiData& value) {
    tell(getEnc(), &CMPIObjectPathFT::addKey, name, value.value(), value.type());
}

CmpiData CmpiObjectPath::getKey(const char* name) const {
    return present(ask(getEnc(), &CMPIObjectPathFT::getKey, name), name);
}

bool CmpiObjectPath::classPathIsA(const char* className) const {
    return askBroker(&CMPIBrokerEncFT::classPathIsA, getEnc(), className);
}

CmpiInstance::CmpiInstance(const CmpiObjectPath& path)
    : CmpiHandle(Created{askBroker(&CMPIBrokerEncFT::newInstance, path.getEnc())}) {}

void CmpiInstance::setProperty(const char* name, const CmpiData& value) {
    tell(getEnc(), &CMPIInstanceFT::setProperty, name, value.value(), value.type());
}

CmpiData CmpiInstance::getProperty(const char* name) const {
    return present(ask(getEnc(), &CMPIInstanceFT::getProperty, name), name);
}

void CmpiInstance::setPropertyFilter(CmpiPropertyList properties, CmpiPropertyList keys) {
    if (properties)
        tell(getEnc(), &CMPIInstanceFT::setPropertyFilter, raw(properties), raw(keys));
}

CMPICount CmpiArgs::getArgCount() const {
    return isNull() ? 0 : ask(getEnc(), &CMPIArgsFT::getArgCount);
}

CmpiData CmpiArgs::getArg(const char* name) const {
    return present(isNull() ? CMPIData{CMPI_null, CMPI_notFound, {}} : ask(getEnc(), &CMPIArgsFT::getArg, name), name);
}

std::pair<std::string, CmpiData> CmpiArgs::getArgAt(CMPICount index) const {
    CMPIString* name = nullptr;
    const CmpiData value(ask(getEnc(), &CMPIArgsFT::getArgAt, index, &name));
    return {textOf(name), value};
}

bool CmpiEnumeration::hasNext() const {
    return ask(getEnc(), &CMPIEnumerationFT::hasNext);
}

CmpiData CmpiEnumeration::getNext() {
    CMPIData element = ask(getEnc(), &CMPIEnumerationFT::getNext);
    // Some servers mark every element null, although its type and pointer are set: those are what count.
    if (const bool isRef = element.type == CMPI_ref; isRef || element.type == CMPI_instance)
        element.state =
            (isRef ? element.value.ref != nullptr : element.value.inst != nullptr) ? CMPI_goodValue : CMPI_nullValue;
    return CmpiData(element);
}

void CmpiResult::returnData(const CmpiData& value) const {
    tell(getEnc(), &CMPIResultFT::returnData, value.value(), value.type());
}

void CmpiResult::returnData(const CmpiObjectPath& path) const {
    tell(getEnc(), &CMPIResultFT::returnObjectPath, path.getEnc());
}

void CmpiResult::returnData(const CmpiInstance& instance) const {
    tell(getEnc(), &CMPIResultFT::returnInstance, instance.getEnc());
}

void CmpiResult::returnDone() const {
    tell(getEnc(), &CMPIResultFT::returnDone);
}

CmpiBroker::Scope::Scope(const CmpiBroker& broker) : mOuter(std::exchange(tBroker, broker.mBroker)) {}

CmpiBroker::Scope::~Scope() {
    tBroker = mOuter;
}

CmpiEnumeration CmpiBroker::enumInstanceNames(const CmpiContext& context, const CmpiObjectPath& path) const {
    return CmpiEnumeration(call(mBroker->bft->enumerateInstanceNames, mBroker, context.getEnc(), path.getEnc()));
}

CmpiInstance CmpiBroker::getInstance(const CmpiContext& context, const CmpiObjectPath& path,
                                     CmpiPropertyList properties) const {
    return CmpiInstance(call(mBroker->bft->getInstance, mBroker, context.getEnc(), path.getEnc(), raw(properties)));
}

void CmpiBroker::createInstance(const CmpiContext& context, const CmpiObjectPath& path,
                                const CmpiInstance& instance) const {
    call(mBroker->bft->createInstance, mBroker, context.getEnc(), path.getEnc(), instance.getEnc());
}

void CmpiBroker::deleteInstance(const CmpiContext& context, const CmpiObjectPath& path) const {
    check(mBroker->bft->deleteInstance(mBroker, context.getEnc(), path.getEnc()));
}

void CmpiBroker::deliverIndication(const CmpiContext& context, const char* nameSpace,
                                   const CmpiInstance& indication) const {
    check(mBroker->bft->deliverIndication(mBroker, context.getEnc(), nameSpace, indication.getEnc()));
}

CMPIStatus CmpiBroker::makeStatus(CMPIrc rc, const char* message) const noexcept {
    return {rc, *message ? mBroker->eft->newString(mBroker, message, nullptr) : nullptr};
}

namespace zem::pirn_cim {

const char* getCMPIErrorStr(int code) {
#define NAME(rc)                                                                                                       \
    case rc:                                                                                                           \
        return #rc
    switch (code) {
        NAME(CMPI_RC_OK);
        NAME(CMPI_RC_ERR_FAILED);
        NAME(CMPI_RC_ERR_ACCESS_DENIED);
        NAME(CMPI_RC_ERR_INVALID_NAMESPACE);
        NAME(CMPI_RC_ERR_INVALID_PARAMETER);
        NAME(CMPI_RC_ERR_INVALID_CLASS);
        NAME(CMPI_RC_ERR_NOT_FOUND);
        NAME(CMPI_RC_ERR_NOT_SUPPORTED);
        NAME(CMPI_RC_ERR_CLASS_HAS_CHILDREN);
        NAME(CMPI_RC_ERR_CLASS_HAS_INSTANCES);
        NAME(CMPI_RC_ERR_INVALID_SUPERCLASS);
        NAME(CMPI_RC_ERR_ALREADY_EXISTS);
        NAME(CMPI_RC_ERR_NO_SUCH_PROPERTY);
        NAME(CMPI_RC_ERR_TYPE_MISMATCH);
        NAME(CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED);
        NAME(CMPI_RC_ERR_INVALID_QUERY);
        NAME(CMPI_RC_ERR_METHOD_NOT_AVAILABLE);
        NAME(CMPI_RC_ERR_METHOD_NOT_FOUND);
        NAME(CMPI_RC_DO_NOT_UNLOAD);
        NAME(CMPI_RC_NEVER_UNLOAD);
        NAME(CMPI_RC_ERR_INVALID_HANDLE);
        NAME(CMPI_RC_ERR_INVALID_DATA_TYPE);
        NAME(CMPI_RC_ERROR_SYSTEM);
        NAME(CMPI_RC_ERROR);
    default:
        return "unknown CMPI return code";
    }
#undef NAME
}

std::string toString(const CmpiObjectPath& path) {
    const CMPIObjectPath* raw = path.getEnc();
    std::ostringstream text;
    // A path need not name a namespace, and some servers call that a failure.
    if (const std::string nameSpace = textOf(raw->ft->getNameSpace(raw, nullptr)); !nameSpace.empty())
        text << nameSpace << ':';
    text << textOf(ask(raw, &CMPIObjectPathFT::getClassName));
    const CMPICount count = ask(raw, &CMPIObjectPathFT::getKeyCount);
    for (CMPICount i = 0; i < count; ++i) {
        CMPIString* name = nullptr;
        const CmpiData value(ask(raw, &CMPIObjectPathFT::getKeyAt, i, &name));
        text << (i ? ',' : '.') << textOf(name) << '=' << std::quoted(toString(value));
    }
    return text.str();
}

std::string toString(const CmpiData& data) {
    const CMPIValue* value = data.value();
    if (!value)
        return {};
    if (data.type() & CMPI_ARRAY)
        return value->array ? textOf(value->array) : "";
    // clang-format off
    switch (data.type()) {
    case CMPI_chars:
    case CMPI_string: return std::string(data);
    case CMPI_boolean: return value->boolean ? "true" : "false";
    case CMPI_char16: return std::to_string(value->char16);
    case CMPI_uint8: return std::to_string(value->uint8);
    case CMPI_uint16: return std::to_string(value->uint16);
    case CMPI_uint32: return std::to_string(value->uint32);
    case CMPI_uint64: return std::to_string(value->uint64);
    case CMPI_sint8: return std::to_string(value->sint8);
    case CMPI_sint16: return std::to_string(value->sint16);
    case CMPI_sint32: return std::to_string(value->sint32);
    case CMPI_sint64: return std::to_string(value->sint64);
    case CMPI_real32: return std::to_string(value->real32);
    case CMPI_real64: return std::to_string(value->real64);
    case CMPI_ref: return toString(CmpiObjectPath(value->ref));
    case CMPI_dateTime: return value->dateTime ? textOf(ask(value->dateTime, &CMPIDateTimeFT::getStringFormat)) : "";
    default: throw CmpiStatus(CMPI_RC_ERR_INVALID_DATA_TYPE);
    }
    // clang-format on
}

} // namespace zem::pirn_cim
