// The server's registry entries: written in order, removed again, and the
// shared category kept while another server implements it.
#include "publish/opc/opc_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "publish/opc/opc_server.h"

namespace qv {
namespace {

// Records the order of key creations.
class OrderRegistry : public TMemoryRegistry {
 public:
  // Records a key only the first time it is created, so `created` lists distinct keys in
  // first-creation order even when registration creates a parent key again; the call still goes to
  // the base registry so stored values behave as usual.
  bool CreateKey(const std::string& key) override {
    if (std::find(created.begin(), created.end(), key) == created.end()) created.push_back(key);
    return TMemoryRegistry::CreateKey(key);
  }
  // Every delete request is recorded, repeats included, before it reaches the base registry, so
  // the expected list below pins the exact removal sequence.
  bool DeleteKey(const std::string& key) override {
    deleted.push_back(key);
    return TMemoryRegistry::DeleteKey(key);
  }
  std::vector<std::string> created, deleted;
};

const std::string kClass = std::string("Software\\Classes\\CLSID\\") + kOpcClassID;
const std::string kProg = "Software\\Classes\\Orvane.ROREdiviz.DA";
const std::string kCategory =
    "Software\\Classes\\Component Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}";

TEST(OpcRegistration, WritesTheKeysInOrderAndRemovesThem) {
  OrderRegistry r;
  std::string error;
  ASSERT_TRUE(RegisterOpcServer(r, "/usr/bin/vididada", error)) << error;
  EXPECT_EQ(r.ReadString(kProg, ""), "ROREdiviz Data Access Server Version 1.0");
  EXPECT_EQ(r.ReadString(kProg + "\\Clsid", ""), kOpcClassID);
  EXPECT_EQ(r.ReadString(kClass, ""), "ROREdiviz Data Access Server Version 1.0");
  EXPECT_EQ(r.ReadString(kClass + "\\ProgID", ""), "Orvane.ROREdiviz.DA");
  EXPECT_EQ(r.ReadString(kProg + "\\OPC", "Vendor"), "Orvane Corporation");
  EXPECT_EQ(r.ReadString(kCategory, "409"), "ROREdiviz OPC Data Access");
  EXPECT_EQ(r.ReadString(kClass + "\\LocalServer32", ""), "/usr/bin/vididada");
  // The first three distinct keys created are not pinned here; the five created after them must
  // appear exactly in this order.
  const std::vector<std::string> opcOrder(r.created.begin() + 3, r.created.begin() + 8);
  EXPECT_THAT(opcOrder, ::testing::ElementsAre(kProg, kProg + "\\Clsid", kClass,
                                               kClass + "\\ProgID", kProg + "\\OPC"));

  ASSERT_TRUE(UnregisterOpcServer(r, error)) << error;
  // Removal runs child before parent: the class keys, then the program ID keys, a further program
  // key, and the category last.
  EXPECT_THAT(r.deleted, ::testing::ElementsAre(kClass + "\\ProgID", kClass, kProg + "\\Clsid",
                                                kProg + "\\OPC", kProg,
                                                "Software\\Classes\\ROREdiviz.DA3", kCategory));
  EXPECT_FALSE(r.KeyExists(kProg));
  EXPECT_FALSE(r.KeyExists(kClass));
  EXPECT_FALSE(r.KeyExists(kCategory));
  // A second unregistration with every key already gone still succeeds.
  EXPECT_TRUE(UnregisterOpcServer(r, error));  // nothing left to delete
}

TEST(OpcRegistration, TheCategoryStaysWhileAnotherServerImplementsIt) {
  TMemoryRegistry r;
  std::string error;
  ASSERT_TRUE(RegisterOpcServer(r, "vididada", error));
  // Another class ID listing the same category under Implemented Categories marks the category as
  // in use, so unregistering keeps it and removes only this server's class key.
  r.CreateKey(
      "Software\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\Implemented "
      "Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");
  ASSERT_TRUE(UnregisterOpcServer(r, error));
  EXPECT_TRUE(r.KeyExists(kCategory));
  EXPECT_FALSE(r.KeyExists(kClass));
}

}  // namespace
}  // namespace qv
