// C++ faces for the objects of a CIM server. They may be used only inside a call from the server, on its
// thread, and every failure is raised as a CmpiStatus. An object that a wrapper creates is released with the
// wrapper; one that came from the server stays the server's.
#pragma once

#include "cmpi/cmpi.h"

#include <cstdint>
#include <string>
#include <utility>

/// Property names, ended by a null entry. A null list stands for all properties.
using CmpiPropertyList = const char* const*;

/// The outcome of an operation. It is thrown as well as returned, and is no standard exception.
class CmpiStatus {
public:
    CmpiStatus(CMPIrc rc, std::string message = {}) : mRc(rc), mMessage(std::move(message)) {}

    CMPIrc rc() const { return mRc; }
    const std::string& msg() const { return mMessage; }

private:
    CMPIrc mRc;
    std::string mMessage;
};

template <class Object>
class CmpiHandle {
public:
    explicit CmpiHandle(const Object* borrowed) : mObject(const_cast<Object*>(borrowed)) {}
    CmpiHandle(CmpiHandle&& other) noexcept : mObject(other.mObject), mOwned(std::exchange(other.mOwned, false)) {}
    ~CmpiHandle() {
        if (mOwned)
            mObject->ft->release(mObject);
    }

    Object* getEnc() const {
        if (!mObject)
            throw CmpiStatus(CMPI_RC_ERR_INVALID_HANDLE);
        return mObject;
    }

protected:
    struct Created {
        Object* object;
    };
    explicit CmpiHandle(Created created) : mObject(created.object), mOwned(mObject != nullptr) {}

    bool isNull() const { return !mObject; }

private:
    Object* mObject;
    bool mOwned = false;
};

using CmpiContext = CmpiHandle<CMPIContext>;
using CmpiSelectExp = CmpiHandle<CMPISelectExp>;

class CmpiArray;
class CmpiDateTime;
class CmpiObjectPath;

/// A typed value. Like a string view, it does not own the text or the object that it was made from.
class CmpiData {
public:
    explicit constexpr CmpiData(const CMPIData& data) : mData(data) {}
    explicit constexpr CmpiData(bool value) : mData{CMPI_boolean, CMPI_goodValue, {.boolean = value}} {}
    CmpiData(std::uint16_t value) : mData{CMPI_uint16, CMPI_goodValue, {.uint16 = value}} {}
    CmpiData(std::uint32_t value) : mData{CMPI_uint32, CMPI_goodValue, {.uint32 = value}} {}
    CmpiData(std::uint64_t value) : mData{CMPI_uint64, CMPI_goodValue, {.uint64 = value}} {}
    CmpiData(std::int32_t value) : mData{CMPI_sint32, CMPI_goodValue, {.sint32 = value}} {}
    CmpiData(const char* text) : mData{CMPI_chars, CMPI_goodValue, {.chars = text}} {}
    CmpiData(const std::string& text) : CmpiData(text.c_str()) {}
    CmpiData(const CmpiObjectPath& path);
    CmpiData(const CmpiArray& array);
    CmpiData(const CmpiDateTime& time);

    // A null value, or one of another type, raises.
    explicit operator std::string() const;
    explicit operator std::int32_t() const;
    explicit operator CmpiObjectPath() const;

    bool isNullValue() const { return mData.state & (CMPI_nullValue | CMPI_notFound | CMPI_badValue); }
    CMPIType type() const { return mData.type; }
    /// The value as the server's setters take it; null for a null value.
    const CMPIValue* value() const;

private:
    const CMPIValue& expect(CMPIType type) const;

    CMPIData mData;
};

inline constexpr CmpiData CmpiTrue(true);
inline constexpr CmpiData CmpiFalse(false);

class CmpiArray : public CmpiHandle<CMPIArray> {
public:
    CmpiArray(CMPICount size, CMPIType elementType);

    void setElementAt(CMPICount index, const CmpiData& value);
    CMPIType getElementType() const { return mElementType; }

private:
    CMPIType mElementType;
};

/// A point in time.
class CmpiDateTime : public CmpiHandle<CMPIDateTime> {
public:
    explicit CmpiDateTime(std::uint64_t microsecondsSinceEpoch);
};

class CmpiObjectPath : public CmpiHandle<CMPIObjectPath> {
public:
    using CmpiHandle::CmpiHandle;
    CmpiObjectPath(const char* nameSpace, const char* className);

    void setNameSpace(const char* nameSpace);
    void setKey(const char* name, const CmpiData& value);
    CmpiData getKey(const char* name) const;
    /// Whether the path's class is the named one or derives from it.
    bool classPathIsA(const char* className) const;
};

class CmpiInstance : public CmpiHandle<CMPIInstance> {
public:
    using CmpiHandle::CmpiHandle;
    explicit CmpiInstance(const CmpiObjectPath& path);

    void setProperty(const char* name, const CmpiData& value);
    CmpiData getProperty(const char* name) const;
    /// Keeps only the listed properties and the keys; a null list keeps everything.
    void setPropertyFilter(CmpiPropertyList properties, CmpiPropertyList keys);

    /// A new instance with what `setProperties` sets, as far as the list and the keys keep it.
    static CmpiInstance makeFiltered(const CmpiObjectPath& path, CmpiPropertyList properties, CmpiPropertyList keys,
                                     const auto& setProperties) {
        // Some servers filter what is set from now on, others what has been set so far.
        CmpiInstance instance(path);
        instance.setPropertyFilter(properties, keys);
        setProperties(instance);
        instance.setPropertyFilter(properties, keys);
        return instance;
    }
};

/// A method's arguments. Where the server passes none at all, they are empty.
class CmpiArgs : public CmpiHandle<CMPIArgs> {
public:
    using CmpiHandle::CmpiHandle;

    CMPICount getArgCount() const;
    CmpiData getArg(const char* name) const;
    /// The name and the value, which may be null, in the order of the caller.
    std::pair<std::string, CmpiData> getArgAt(CMPICount index) const;
};

class CmpiEnumeration : public CmpiHandle<CMPIEnumeration> {
public:
    using CmpiHandle::CmpiHandle;

    bool hasNext() const;
    CmpiData getNext();
};

class CmpiResult : public CmpiHandle<CMPIResult> {
public:
    using CmpiHandle::CmpiHandle;

    void returnData(const CmpiData& value) const;
    void returnData(const CmpiObjectPath& path) const;
    void returnData(const CmpiInstance& instance) const;
    void returnDone() const;
};

/// The server's services. Unlike the other wrappers it may be kept, and shared between threads.
class CmpiBroker {
public:
    /// While a scope lives, the wrappers on its thread create their objects through its broker.
    class Scope {
    public:
        explicit Scope(const CmpiBroker& broker);
        Scope(const Scope&) = delete;
        ~Scope();

    private:
        const CMPIBroker* mOuter;
    };

    constexpr explicit CmpiBroker(const CMPIBroker* broker = nullptr) : mBroker(broker) {}

    CmpiEnumeration enumInstanceNames(const CmpiContext& context, const CmpiObjectPath& path) const;
    CmpiInstance getInstance(const CmpiContext& context, const CmpiObjectPath& path, CmpiPropertyList properties) const;
    void createInstance(const CmpiContext& context, const CmpiObjectPath& path, const CmpiInstance& instance) const;
    void deleteInstance(const CmpiContext& context, const CmpiObjectPath& path) const;
    void deliverIndication(const CmpiContext& context, const char* nameSpace, const CmpiInstance& indication) const;

    /// The status in the form that the server takes.
    CMPIStatus makeStatus(CMPIrc rc, const char* message) const noexcept;

private:
    const CMPIBroker* mBroker;
};

namespace zem::pirn_cim {

/// The name of a return code, such as "CMPI_RC_ERR_NOT_FOUND".
const char* getCMPIErrorStr(int code);
/// namespace:Class.Key="value",Key="value"
std::string toString(const CmpiObjectPath& path);
/// A string is its bare text, and a null value is empty.
std::string toString(const CmpiData& data);

} // namespace zem::pirn_cim
