// Registers: addressing, caching and the plain Register (RegisterNodes.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GenICam/GenApi/Node.h"
#include "GenICam/GenApi/PortNode.h"

namespace GenApi {

enum class ECachable { NoCache, WriteThrough, WriteAround };

// What every register shares: where it is (Address, pAddress, IntSwissKnife, pIndex; Length,
// pLength), on which port, its AccessMode, Endianess, Sign, and its cached bytes.
class CRegisterBase : public CNode {
 public:
  CRegisterBase(CFeatureMap& map, const SElement& e, std::string name, EFeatureType type);
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void Finish() override;

  int64_t GetAddress();
  int64_t GetLength();
  CPortNode* Port() const { return m_port.node ? static_cast<CPortNode*>(m_port.node) : nullptr; }
  // The register's bytes, from the cache when it holds them for the current address.
  const std::vector<uint8_t>& Fetch();
  // Writes the bytes (exactly GetLength()), keeps or drops them in the cache by Cachable, and
  // invalidates what depends on the register.
  void Store(const uint8_t* bytes, int64_t length);
  // Drops the cached bytes, and every other register's copy of them: an invalidation is about the
  // camera's bytes, whichever node it reached them through.
  void DropCache() override;
  // Drops this register's cached bytes only.
  void ForgetCache() {
    MarkChanged();
    m_cacheValid = false;
  }
  void ValueRefs(std::vector<CNode*>& out) override;
  bool Volatile() const override { return m_cachable == ECachable::NoCache; }
  bool CachesRange(const CPortNode* port, int64_t address, int64_t length) const;
  // Copies the cached bytes of [address, address + length) when the cache holds all of them.
  bool CopyFromCache(const CPortNode* port, int64_t address, int64_t length, uint8_t* out) const;
  ECachable Cachable() const { return m_cachable; }
  bool LittleEndian() const { return m_littleEndian; }

 protected:
  EAccessMode OwnAccessMode() override;
  std::string OwnAccessReason(EAccessMode own) override;
  // The first length bytes as a number, by Endianess.
  uint64_t ToNumber(const std::vector<uint8_t>& bytes, int64_t length) const;
  void FromNumber(uint64_t value, uint8_t* bytes, int64_t length) const;

  struct SAddressTerm {
    enum Kind { kConstant, kNode, kFormula, kIndex } kind = kConstant;
    int64_t value = 0;
    SRef node;  // kNode, kIndex
    std::shared_ptr<CFormulaScope> scope;
    std::shared_ptr<CFormula> formula;
    std::string formulaText, formulaError;
    SIntProp offset;  // kIndex: Offset or pOffset; the Length when absent
  };
  std::vector<SAddressTerm> m_address;
  SIntProp m_length;
  SRef m_port;
  EAccessMode m_access = EAccessMode::RO;  // the schema's default
  ECachable m_cachable = ECachable::WriteThrough;
  bool m_littleEndian = true;
  bool m_signed = false;

 private:
  std::vector<uint8_t> m_cache;
  int64_t m_cacheAddress = 0;
  bool m_cacheValid = false;
  bool m_addressConstant = false, m_lengthConstant = false;
  int64_t m_fixedAddress = 0;
};

// Register: a block of bytes.
class CRegisterNode final : public CRegisterBase {
 public:
  CRegisterNode(CFeatureMap& map, const SElement& e, std::string name)
      : CRegisterBase(map, e, std::move(name), EFeatureType::Register) {}
  std::vector<uint8_t> GetBytes();
  void SetBytes(const std::vector<uint8_t>& bytes);
  std::string ToText() override;
  void FromText(const std::string& text) override;
};

}  // namespace GenApi
