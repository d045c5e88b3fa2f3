// Late-bound automation of a running CAD program (AutoCAD, ZWCAD): objects whose members are
// called by name with plain values, answering with HRESULT-style codes, so the live link's sync
// is written once over every platform's backend. On Windows the backend is COM's IDispatch;
// here it reports that no CAD program is running.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolm {

class CadObject;
using CadObjectPtr = std::shared_ptr<CadObject>;

// Answers of a call, with the values COM gives them.
inline constexpr int32_t kCadOk = 0;
inline constexpr int32_t kCadCallRejected = static_cast<int32_t>(0x80010001u);      // busy, rejected
inline constexpr int32_t kCadServerRetryLater = static_cast<int32_t>(0x8001010Au);  // busy, retry later
inline constexpr int32_t kCadNoObject = static_cast<int32_t>(0x80004003u);          // null object
inline constexpr int32_t kCadFailed = static_cast<int32_t>(0x80004005u);            // any other failure
inline constexpr int32_t kCadUnknownMember = static_cast<int32_t>(0x80020006u);     // no such name

inline bool cadSucceeded(int32_t hr) {
    return hr >= 0;
}
inline bool cadBusy(int32_t hr) {
    return hr == kCadCallRejected || hr == kCadServerRetryLater;
}

// One argument or result.
struct CadValue {
    enum class Type { empty, missing, int16, int32, real, text, point, object, filterCodes, filterValues };
    Type type = Type::empty;
    int32_t integer = 0;
    double real = 0.0;
    std::string text;  // UTF-8
    std::array<double, 3> point{};
    CadObjectPtr object;
    std::vector<int16_t> codes;
    std::vector<std::string> values;

    static CadValue missingArg() { return make(Type::missing); }
    static CadValue i16(int v) {
        CadValue c = make(Type::int16);
        c.integer = static_cast<int16_t>(v);
        return c;
    }
    static CadValue i32(int32_t v) {
        CadValue c = make(Type::int32);
        c.integer = v;
        return c;
    }
    static CadValue r8(double v) {
        CadValue c = make(Type::real);
        c.real = v;
        return c;
    }
    static CadValue str(std::string v) {
        CadValue c = make(Type::text);
        c.text = std::move(v);
        return c;
    }
    static CadValue pt(const double p[3]) {
        CadValue c = make(Type::point);
        c.point = {p[0], p[1], p[2]};
        return c;
    }
    static CadValue obj(CadObjectPtr o) {
        CadValue c = make(Type::object);
        c.object = std::move(o);
        return c;
    }
    static CadValue filterCodeList(std::vector<int16_t> v) {
        CadValue c = make(Type::filterCodes);
        c.codes = std::move(v);
        return c;
    }
    static CadValue filterValueList(std::vector<std::string> v) {
        CadValue c = make(Type::filterValues);
        c.values = std::move(v);
        return c;
    }

private:
    static CadValue make(Type t) {
        CadValue c;
        c.type = t;
        return c;
    }
};

enum class CadCall { method, get, put };

// An automation object of the CAD program (application, document, collection, entity).
class CadObject {
public:
    virtual ~CadObject() = default;
    // Calls member by name; a put takes its value as the one argument. result may be null.
    virtual int32_t invoke(const std::string& member, CadCall kind, const std::vector<CadValue>& args,
                           CadValue* result) = 0;
};

enum class CadLookup { notRegistered, notRunning, running };

// The platform's way to running CAD programs, used from the live link's worker thread only.
class CadAutomation {
public:
    virtual ~CadAutomation() = default;
    // The application object of a running program by its automation id ("AutoCAD.Application").
    virtual CadLookup findRunning(const std::string& progId, CadObjectPtr* app) = 0;
    // The worker thread's start and end (where a platform sets up its automation run-time).
    virtual void threadStart() {}
    virtual void threadEnd() {}
};

// This platform's backend.
std::shared_ptr<CadAutomation> makePlatformCadAutomation();

// Calls through a possibly null object: kCadNoObject when it is null.
int32_t dispatchInvoke(const CadObjectPtr& object, const std::string& member, CadCall kind,
                       const std::vector<CadValue>& args = {}, CadValue* result = nullptr);
// An integer property, or fallback when the call or the conversion fails.
int dispatchGetInt(const CadObjectPtr& object, const std::string& member, int fallback);
// A string property, or empty.
std::string dispatchGetString(const CadObjectPtr& object, const std::string& member);
// An object property, or null; hr receives the call's answer.
CadObjectPtr dispatchGetObject(const CadObjectPtr& object, const std::string& member, int32_t* hr = nullptr);
// Item(index) of a collection, or null.
CadObjectPtr dispatchItem(const CadObjectPtr& collection, int index, int32_t* hr = nullptr);
// Layers.Add(name) (also for a layer that exists) and, with a colour, its "color" put to the
// nearest colour number.
void addCadLayer(const CadObjectPtr& layers, const std::string& name, const uint8_t* rgb);

}  // namespace tolm
