// The effect's connection point: answered through its base, connectable to a host's peer with the
// base's rules, and connectable to itself (a host may connect processor and controller even when
// they are one object) without a reference cycle that would keep the effect alive.
#include "effect_fixture.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <atomic>

// Host doubles implement VST 3 interfaces, which have no virtual destructor by ABI rule.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

namespace {

/// A host-side peer that counts its references and the calls it receives.
class Peer final : public IConnectionPoint {
public:
    std::atomic<int> references{1};
    int disconnects = 0;
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override
    {
        ++disconnects;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++references); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--references); }
};

/// A message without an attribute list (a careless host).
class BareMessage final : public IMessage {
public:
    FIDString PLUGIN_API getMessageID() override { return "TextMessage"; }
    void PLUGIN_API setMessageID(FIDString) override {}
    IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 2; }
    uint32 PLUGIN_API release() override { return 1; }
};

IConnectionPoint* connectionPointOf(FUnknown* object)
{
    IConnectionPoint* point = nullptr;
    if (object->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&point)) != kResultOk)
        return nullptr;
    return point;
}

} // namespace

using ConnectionPoint = EffectFixture;

TEST_F(ConnectionPoint, AnsweredAndConnectsToAHostPeerWithTheBaseRules)
{
    IConnectionPoint* point = connectionPointOf(component);
    ASSERT_NE(point, nullptr);
    Peer peer, other;
    EXPECT_EQ(point->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(point->connect(&peer), kResultOk);
    EXPECT_EQ(peer.references.load(), 2) << "the peer is held while connected";
    EXPECT_EQ(point->connect(&other), kResultFalse) << "already connected";
    EXPECT_EQ(point->disconnect(&other), kResultFalse) << "not the connected peer";
    EXPECT_EQ(point->disconnect(&peer), kResultOk);
    EXPECT_EQ(peer.references.load(), 1);
    // Terminate disconnects a peer the host forgot.
    EXPECT_EQ(point->connect(&peer), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(peer.disconnects, 1);
    EXPECT_EQ(peer.references.load(), 1);
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    // Messages: null refused, one without attributes handled.
    BareMessage bare;
    EXPECT_EQ(point->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(point->notify(&bare), kResultFalse);
    point->release();
}

TEST(ConnectionPointSelf, ConnectedToItselfTheEffectIsStillDestroyedByItsLastRelease)
{
    FUnknown* created = zel::oneknob::Effect::create(nullptr);
    ASSERT_NE(created, nullptr);
    auto* component = static_cast<IComponent*>(created);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    IConnectionPoint* point = connectionPointOf(component);
    ASSERT_NE(point, nullptr);
    // As a host connects a processor and a controller it found in the same object: both ways.
    EXPECT_EQ(point->connect(point), kResultOk);
    EXPECT_EQ(point->connect(point), kResultOk);
    EXPECT_EQ(point->connect(point), kResultFalse) << "one connection each way";
    Peer peer;
    EXPECT_EQ(point->connect(&peer), kResultFalse) << "already connected (to itself)";
    EXPECT_EQ(point->release(), 1u) << "connecting to itself holds no reference of its own";
    EXPECT_EQ(point->disconnect(point), kResultOk);
    EXPECT_EQ(point->disconnect(point), kResultOk);
    EXPECT_EQ(point->disconnect(point), kResultFalse) << "not connected any more";
    EXPECT_EQ(point->connect(point), kResultOk) << "connectable again after disconnect";
    EXPECT_EQ(component->terminate(), kResultOk) << "terminate drops the self connection";
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(point->connect(point), kResultOk);
    // Released while still connected to itself: the last reference destroys the effect.
    EXPECT_EQ(component->release(), 0u);
}
