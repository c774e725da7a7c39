// The module object bases (defaults, reference counting, the standard lookup), the reference
// holder ZULPtr, and AssignText.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeKernel.h"
#include "CallSlot.h"
#include "TestSupport.h"
#include "UZULTypes.h"
#include "ZULPtr.h"

namespace {

// A module with nothing of its own, so the base classes' answers show; it reports its end.
class BareModule : public TZULModuleObject<> {
public:
    explicit BareModule(bool* destroyed) : destroyed_(destroyed) {}
    ~BareModule() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

} // namespace

TEST(FrameworkModuleObject, DefaultsThroughTheSlots)
{
    bool destroyed = false;
    auto* module = new BareModule(&destroyed);
    IZULModule* m = module;
    m->AddRef();
    EXPECT_EQ(zultest::CallSlot(m, 3, &IZULModule::ReceiveMessage, 0), ZUL_E_FAIL);
    EXPECT_EQ(zultest::CallSlot(m, 5, &IZULModule::ShowPropertyPage), ZUL_E_NOTIMPL);
    EXPECT_EQ(zultest::CallSlot(m, 6, &IZULModule::HidePropertyPage), ZUL_E_NOTIMPL);
    EXPECT_EQ(zultest::CallSlot(m, 7, &IZULModule::LoadSettings), ZUL_E_NOTIMPL);
    EXPECT_EQ(zultest::CallSlot(m, 8, &IZULModule::SaveSettings), ZUL_E_NOTIMPL);
    m->Release();
    EXPECT_TRUE(destroyed);
}

// The host's send entry stays as the host wrote it; the receive entry comes back empty.
TEST(FrameworkModuleObject, DefaultSetMessageHandlersEmptiesOnlyTheReceiveHandler)
{
    bool destroyed = false;
    ZULPtr<IZULModule> m = ZULPtr<IZULModule>::share(new BareModule(&destroyed));
    uint8_t record[sizeof(TZULMessageHandlers)];
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t before[sizeof record];
    std::memcpy(before, record, sizeof record);

    EXPECT_EQ(zultest::CallSlot(m.get(), 4, &IZULModule::SetMessageHandlers, reinterpret_cast<TZULMessageHandlers*>(record)), ZUL_OK);
    EXPECT_EQ(std::memcmp(record, before, 16), 0) << "SendHandler (bytes 0-15) changed";
    for (size_t i = 16; i < 32; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
}

TEST(FrameworkModuleObject, CountsReferencesAndFreesItselfAtZero)
{
    bool destroyed = false;
    IZULModule* m = new BareModule(&destroyed);
    EXPECT_EQ(m->AddRef(), 1u);
    EXPECT_EQ(m->AddRef(), 2u);
    EXPECT_EQ(m->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(m->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(FrameworkModuleObject, StandardLookup)
{
    bool destroyed = false;
    auto* module = new BareModule(&destroyed);
    ZULPtr<IZULModule> m = ZULPtr<IZULModule>::share(module);

    for (const ZULGUID* iid : {&IID_IZULUnknown, &IID_IZULMessageSink, &IID_IZULModule}) {
        void* out = nullptr;
        ASSERT_EQ(m->QueryInterface(*iid, &out), ZUL_OK);
        EXPECT_EQ(out, static_cast<IZULModule*>(module));
        static_cast<IZULModule*>(out)->Release();
    }
    for (const ZULGUID* iid : {&IID_IZULKernel, &IID_IZULSettings}) {
        void* out = reinterpret_cast<void*>(0x1234); // a failed query clears whatever was there
        EXPECT_EQ(m->QueryInterface(*iid, &out), ZUL_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(m->AddRef(), 2u); // the successful queries each took one reference and gave it back
    m->Release();
}

TEST(FrameworkZULPtr, OwnershipIsCountedExactly)
{
    fake::FakeKernel kernel;
    {
        kernel.AddRef(); // a reference the caller owns
        auto adopted = ZULPtr<IZULKernel>::adopt(&kernel);
        EXPECT_EQ(kernel.refs(), 1);
        auto shared = ZULPtr<IZULKernel>::share(&kernel);
        EXPECT_EQ(kernel.refs(), 2);
        ZULPtr<IZULKernel> copy = shared;
        EXPECT_EQ(kernel.refs(), 3);
        ZULPtr<IZULKernel> moved = std::move(copy);
        EXPECT_EQ(kernel.refs(), 3);
        EXPECT_FALSE(copy);
        moved = shared; // assigning releases what was held
        EXPECT_EQ(kernel.refs(), 3);
        moved = nullptr;
        EXPECT_EQ(kernel.refs(), 2);

        // put() releases what is held and lets a call fill in a new reference.
        ZULPtr<IZULSettings> settings = ZULPtr<IZULSettings>::query(&kernel, IID_IZULSettings);
        EXPECT_EQ(kernel.settings.refs(), 1);
        EXPECT_EQ(kernel.QueryInterface(IID_IZULSettings, settings.putVoid()), ZUL_OK);
        EXPECT_EQ(kernel.settings.refs(), 1);
        IZULSettings* raw = settings.detach();
        EXPECT_EQ(kernel.settings.refs(), 1);
        raw->Release();

        kernel.refuseSettings = true;
        EXPECT_FALSE(ZULPtr<IZULSettings>::query(&kernel, IID_IZULSettings));
        EXPECT_FALSE(ZULPtr<IZULSettings>::query(static_cast<IZULKernel*>(nullptr), IID_IZULSettings));
    }
    EXPECT_EQ(kernel.AllRefs(), 0);
}

// ---------------------------------------------------------------------------------------------
// AssignText

namespace {

char* HostText(const char* text) { return strdup(text); } // as the host hands texts out: malloc

} // namespace

// The C heap may hand out a few bytes more than asked for, never hundreds: a buffer that still
// has the room of a 1000-character text was not resized.
constexpr size_t kSlack = 64;

TEST(FrameworkAssignText, EmptyOrMissingSourceLeavesAOneByteEmptyBuffer)
{
    const std::string longText(1000, 'x');
    for (const char* before : {static_cast<const char*>(nullptr), "28000001A2B3C4D5", longText.c_str()}) {
        for (const char* source : {static_cast<const char*>(nullptr), ""}) {
            char* field = before ? HostText(before) : nullptr;
            AssignText(field, source);
            ASSERT_NE(field, nullptr);
            EXPECT_STREQ(field, "");
            EXPECT_LT(malloc_usable_size(field), kSlack) << (before ? std::strlen(before) : 0);
            std::free(field);
        }
    }
}

TEST(FrameworkAssignText, CopiesTheSourceIntoABufferOfItsLength)
{
    struct Case {
        const char* before; // null: the field holds no buffer
        std::string source;
    };
    const std::string longText(1000, 'x');
    const Case cases[] = {{nullptr, "Kitchen"}, {longText.c_str(), "short"}, {"ab", std::string(500, 'z')},
                          {"same", "same"}, {"", "Temp.Kitchen"}};
    for (const Case& c : cases) {
        char* field = c.before ? HostText(c.before) : nullptr;
        AssignText(field, c.source.c_str());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(std::string(field), c.source);
        const size_t usable = malloc_usable_size(field);
        EXPECT_GE(usable, c.source.size() + 1);
        EXPECT_LT(usable, c.source.size() + 1 + kSlack) << "the buffer was not resized to the text";
        std::free(field);
    }
}

// A source that lies in the field's own buffer (a part of the text kept) survives the resize.
TEST(FrameworkAssignText, SourceInsideTheFieldsOwnBuffer)
{
    const std::string text = std::string(200, 'a') + "tail";
    char* field = HostText(text.c_str());
    AssignText(field, field + 200);
    EXPECT_STREQ(field, "tail");
    AssignText(field, field);
    EXPECT_STREQ(field, "tail");
    std::free(field);
}
