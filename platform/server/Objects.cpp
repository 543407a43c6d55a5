#include "Objects.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zem::server {

namespace {

struct FilteredInstance {
    Instance instance;
    std::optional<Names> filter = {};

    bool keeps(std::string_view name) const {
        return !filter || std::ranges::any_of(*filter, [&](const std::string& kept) { return sameName(kept, name); });
    }
};

struct Cursor {
    std::vector<Path> paths;
    std::size_t next = 0;
};

// What the server keeps behind each kind of object.
template <class Cmpi>
struct Content : std::type_identity<std::string> {}; // a string, a date-time, a query
template <>
struct Content<CMPIArgs> : std::type_identity<Fields> {};
template <>
struct Content<CMPIArray> : std::type_identity<Value> {};
template <>
struct Content<CMPIContext> : std::type_identity<Call*> {};
template <>
struct Content<CMPIEnumeration> : std::type_identity<Cursor> {};
template <>
struct Content<CMPIInstance> : std::type_identity<FilteredInstance> {};
template <>
struct Content<CMPIObjectPath> : std::type_identity<Path> {};
template <>
struct Content<CMPIResult> : std::type_identity<Call*> {};

template <class Cmpi>
struct Handle : Object, Cmpi {
    typename Content<Cmpi>::type content{};
};

template <class Cmpi>
using Table = std::remove_cvref_t<decltype(*Cmpi::ft)>;

// Fills the slots that follow release and clone.
void fill(CMPIArgsFT&);
void fill(CMPIArrayFT&);
void fill(CMPIContextFT&) {}
void fill(CMPIDateTimeFT&);
void fill(CMPIEnumerationFT&);
void fill(CMPIInstanceFT&);
void fill(CMPIObjectPathFT&);
void fill(CMPIResultFT&);
void fill(CMPISelectExpFT&);
void fill(CMPIStringFT&);

template <class Cmpi>
Handle<Cmpi>& handleOf(const Cmpi* object) {
    if (!object)
        throw Error(CMPI_RC_ERR_INVALID_HANDLE, "an object is null");
    return static_cast<Handle<Cmpi>&>(*const_cast<Cmpi*>(object)); // CMPI also changes objects that it calls const
}

template <class Cmpi>
auto& contentOf(const Cmpi* object) {
    return handleOf(object).content;
}

Objects* currentOwner() {
    return Call::current() ? &Call::current()->objects : nullptr;
}

// The owner of what a getter hands out. A clone is shared and long-lived, so it must not gather children.
template <class Cmpi>
Objects* under(const Cmpi* parent) {
    Object& object = handleOf(parent);
    return object.owner ? &object.children : currentOwner();
}

template <class Cmpi>
CMPIStatus release(Cmpi* self) {
    return guarded([&] {
        const Object& object = handleOf(self);
        if (object.owner)
            object.owner->erase(object.position);
        else
            delete &object;
    });
}

template <class Cmpi>
Cmpi* make(typename Content<Cmpi>::type content, Objects* owner = currentOwner()) {
    static const Table<Cmpi> TABLE = [] {
        Table<Cmpi> table{};
        table.ftVersion = TABLE_VERSION;
        table.release = release<Cmpi>;
        table.clone = [](const Cmpi* self, CMPIStatus* status) {
            return guarded(status, [&] { return make<Cmpi>(contentOf(self), nullptr); });
        };
        fill(table);
        return table;
    }();
    auto handle = std::make_unique<Handle<Cmpi>>();
    handle->content = std::move(content);
    handle->ft = &TABLE;
    if constexpr (std::is_same_v<Cmpi, CMPIString>)
        handle->hdl = handle->content.data(); // where the standard's CMGetCharPtr looks
    else
        handle->hdl = &handle->content;
    if (!owner)
        return handle.release();
    Handle<Cmpi>* made = handle.get();
    made->owner = owner;
    made->position = owner->insert(owner->end(), std::move(handle));
    return made;
}

CMPIType charsAsString(CMPIType type) {
    return (type & ~CMPI_ARRAY) == CMPI_chars ? (type & CMPI_ARRAY) | CMPI_string : type;
}

Error typeMismatch() {
    return {CMPI_RC_ERR_TYPE_MISMATCH, "a value is of the wrong type"};
}

// Copies what a provider passes. It may point at no more than the member that the type names.
Value copyValue(const CMPIValue* given, CMPIType type) {
    Value value{charsAsString(type), {}};
    if (!given || type == CMPI_null)
        return value;
    const auto read = [&]<class Member>(Member CMPIValue::*) {
        Member member;
        std::memcpy(&member, static_cast<const void*>(given), sizeof(Member));
        return member;
    };
    const auto readNumber = [&]<class Number>(Number CMPIValue::*member) {
        value.data = Widened<Number>{read(member)};
    };
    if (type == CMPI_chars)
        value.data = std::string(reinterpret_cast<const char*>(given));
    else if (type == CMPI_string)
        value.data = contentOf(read(&CMPIValue::string));
    else if (type == CMPI_dateTime)
        value.data = contentOf(read(&CMPIValue::dateTime));
    else if (type == CMPI_boolean)
        value.data = read(&CMPIValue::boolean) != 0;
    else if (type == CMPI_ref)
        value = referenceValue(contentOf(read(&CMPIValue::ref)));
    else if ((type & CMPI_ARRAY) && contentOf(read(&CMPIValue::array)).type == value.type)
        value = contentOf(read(&CMPIValue::array));
    else if (!visitNumber(type, readNumber))
        throw typeMismatch();
    return value;
}

CMPIData handOut(const Value& value, Objects* owner, CMPIValueState state = CMPI_goodValue) {
    CMPIData data{value.type, state, {}};
    if (value.isNull())
        data.state |= CMPI_nullValue;
    else if (value.type == CMPI_string)
        data.value.string = make<CMPIString>(std::get<std::string>(value.data), owner);
    else if (value.type == CMPI_dateTime)
        data.value.dateTime = make<CMPIDateTime>(std::get<std::string>(value.data), owner);
    else if (value.type == CMPI_boolean)
        data.value.boolean = std::get<bool>(value.data);
    else if (value.type == CMPI_ref)
        data.value.ref = make<CMPIObjectPath>(*std::get<Value::Reference>(value.data), owner);
    else if (value.type & CMPI_ARRAY)
        data.value.array = make<CMPIArray>(value, owner);
    else
        visitNumber(value.type, [&]<class Number>(Number CMPIValue::*member) {
            data.value.*member = static_cast<Number>(std::get<Widened<Number>>(value.data));
        });
    return data;
}

template <class Item>
Item& itemAt(std::vector<Item>& items, std::size_t index) {
    if (index >= items.size())
        throw Error(CMPI_RC_ERR_NO_SUCH_PROPERTY, "an index is out of range");
    return items[index];
}

// Arguments, keys, properties and elements are counted and read alike.
Fields& itemsOf(const CMPIArgs* self) {
    return contentOf(self);
}
Fields& itemsOf(const CMPIObjectPath* self) {
    return contentOf(self).keys;
}
Fields& itemsOf(const CMPIInstance* self) {
    return contentOf(self).instance.properties;
}
Value::Array& itemsOf(const CMPIArray* self) {
    return std::get<Value::Array>(contentOf(self).data);
}

template <class Cmpi>
CMPICount getCount(const Cmpi* self, CMPIStatus* status) {
    return guarded(status, [&] { return static_cast<CMPICount>(itemsOf(self).size()); });
}

template <class Cmpi, CMPIValueState STATE = CMPI_goodValue>
CMPIData getByName(const Cmpi* self, const char* name, CMPIStatus* status) {
    return guarded(status, [&] {
        const Field* field = findNamed(itemsOf(self), required(name));
        if (!field)
            throw Error(CMPI_RC_ERR_NO_SUCH_PROPERTY, "there is no value for " + mention(name));
        return handOut(field->value, under(self), STATE);
    });
}

template <class Cmpi, CMPIValueState STATE = CMPI_goodValue>
CMPIData getByIndex(const Cmpi* self, CMPICount index, CMPIString** name, CMPIStatus* status) {
    return guarded(status, [&] {
        const Field& field = itemAt(itemsOf(self), index);
        if (name)
            *name = make<CMPIString>(field.name, under(self));
        return handOut(field.value, under(self), STATE);
    });
}

template <class Cmpi>
CMPIString* getText(const Cmpi* self, CMPIStatus* status) {
    return guarded(status, [&] { return make<CMPIString>(contentOf(self), under(self)); });
}

template <std::string Path::*PART>
CMPIString* getPart(const CMPIObjectPath* self, CMPIStatus* status) {
    return guarded(status, [&] { return make<CMPIString>(contentOf(self).*PART, under(self)); });
}

void fill(CMPIArgsFT& table) {
    table.getArg = getByName;
    table.getArgAt = getByIndex;
    table.getArgCount = getCount;
}

void fill(CMPIArrayFT& table) {
    table.getSize = getCount;
    table.getElementAt = [](const CMPIArray* self, CMPICount index, CMPIStatus* status) {
        return guarded(status, [&] { return handOut(itemAt(itemsOf(self), index), under(self)); });
    };
    table.setElementAt = [](CMPIArray* self, CMPICount index, const CMPIValue* value, CMPIType type) {
        return guarded([&] {
            Value& element = itemAt(itemsOf(self), index);
            if (charsAsString(type) != element.type)
                throw typeMismatch();
            element = copyValue(value, type);
        });
    };
}

void fill(CMPIDateTimeFT& table) {
    table.getStringFormat = getText;
}

void fill(CMPIEnumerationFT& table) {
    table.hasNext = [](const CMPIEnumeration* self, CMPIStatus* status) {
        return guarded(status, [&]() -> CMPIBoolean { return contentOf(self).next < contentOf(self).paths.size(); });
    };
    table.getNext = [](const CMPIEnumeration* self, CMPIStatus* status) {
        return guarded(status, [&] {
            Cursor& cursor = contentOf(self);
            // Marked null, as some servers hand them out: a provider must go by the type and the pointer.
            return handOut(referenceValue(itemAt(cursor.paths, cursor.next++)), under(self), CMPI_nullValue);
        });
    };
}

void fill(CMPIInstanceFT& table) {
    table.getProperty = getByName;
    table.setProperty = [](const CMPIInstance* self, const char* name, const CMPIValue* value, CMPIType type) {
        return guarded([&] {
            if (FilteredInstance& target = contentOf(self); target.keeps(required(name)))
                target.instance.set(name, copyValue(value, type));
        });
    };
    table.setPropertyFilter = [](CMPIInstance* self, const char** properties, const char** keys) {
        return guarded([&] {
            FilteredInstance& target = contentOf(self);
            target.filter.reset();
            if (!properties)
                return;
            Names& kept = target.filter.emplace();
            for (const char** list : {properties, keys})
                for (; list && *list; ++list)
                    kept.emplace_back(*list);
            std::erase_if(itemsOf(self), [&](const Field& property) { return !target.keeps(property.name); });
        });
    };
}

void fill(CMPIObjectPathFT& table) {
    table.getClassName = getPart<&Path::className>;
    table.getNameSpace = getPart<&Path::nameSpace>;
    table.setNameSpace = [](CMPIObjectPath* self, const char* nameSpace) {
        return guarded([&] { contentOf(self).nameSpace = required(nameSpace); });
    };
    table.addKey = [](CMPIObjectPath* self, const char* name, const CMPIValue* value, CMPIType type) {
        return guarded([&] {
            Value copy = copyValue(value, type);
            putNamed(itemsOf(self), {required(name), std::move(copy)});
        });
    };
    table.getKey = getByName<CMPIObjectPath, CMPI_keyValue>;
    table.getKeyAt = getByIndex<CMPIObjectPath, CMPI_keyValue>;
    table.getKeyCount = getCount;
}

void fill(CMPIResultFT& table) {
    table.returnData = [](const CMPIResult* self, const CMPIValue* value, CMPIType type) {
        return guarded([&] { contentOf(self)->sink.value(copyValue(value, type)); });
    };
    table.returnInstance = [](const CMPIResult* self, const CMPIInstance* instance) {
        return guarded([&] { contentOf(self)->sink.instance(instanceOf(instance)); });
    };
    table.returnObjectPath = [](const CMPIResult* self, const CMPIObjectPath* path) {
        return guarded([&] { contentOf(self)->sink.path(pathOf(path)); });
    };
    table.returnDone = [](const CMPIResult* self) { return guarded([&] { contentOf(self)->done = true; }); };
}

void fill(CMPISelectExpFT& table) {
    table.getString = getText;
}

void fill(CMPIStringFT& table) {
    table.getCharPtr = [](const CMPIString* self, CMPIStatus* status) {
        return guarded(status, [&] { return contentOf(self).c_str(); });
    };
}

} // namespace

Status Call::run(Sink& sink, const Operation& operation) noexcept {
    Call call(sink);
    Call* const outer = std::exchange(sCurrent, &call);
    const CMPIStatus status = operation(make<CMPIContext>(&call), make<CMPIResult>(&call));
    sCurrent = outer;
    return {status.rc, status.msg ? contentOf(status.msg) : "", call.done};
}

CMPIString* makeString(std::string text) {
    return make<CMPIString>(std::move(text));
}

CMPIObjectPath* makePath(Path path) {
    return make<CMPIObjectPath>(std::move(path));
}

CMPIInstance* makeInstance(Instance instance) {
    return make<CMPIInstance>({std::move(instance)});
}

CMPIArgs* makeArgs(Fields arguments) {
    return make<CMPIArgs>(std::move(arguments));
}

CMPIArray* makeArray(CMPICount size, CMPIType elementType) {
    const Value unset{charsAsString(elementType & ~CMPI_ARRAY), {}};
    return make<CMPIArray>({static_cast<CMPIType>(unset.type | CMPI_ARRAY), Value::Array(size, unset)});
}

CMPIDateTime* makeDateTime(std::string text) {
    return make<CMPIDateTime>(std::move(text));
}

CMPIEnumeration* makeEnumeration(std::vector<Path> paths) {
    return make<CMPIEnumeration>({std::move(paths)});
}

CMPISelectExp* makeSelectExp(std::string query) {
    return make<CMPISelectExp>(std::move(query));
}

const Path& pathOf(const CMPIObjectPath* path) {
    return contentOf(path);
}

const Instance& instanceOf(const CMPIInstance* instance) {
    return contentOf(instance).instance;
}

const char* required(const char* text) {
    if (!text)
        throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "a name or text is null");
    return text;
}

} // namespace zem::server
