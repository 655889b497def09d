// The GenApi node map: the nodes of a camera's description file (its RegisterDescription), built by
// CNodeMapFactory, attached to a camera's register space through IPort, and held by CNodeMapRef.
// Every call may throw GenICam::GenericException (or a class derived from it).
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "GenICam/GCBase.h"
#include "GenICam/GenApi/Features.h"
#include "GenICam/GenApi/IPort.h"

namespace GenApi {

// How the factory reads the file it is given.
enum EContentType {
  ContentType_Xml = 0,  // uncompressed XML
};

// We keep no preprocessed form of a description: every load reads the XML itself.
enum ECacheUsage {
  CacheUsage_None = 0,
};

// One node of the description: its element name (Integer, IntReg, Port, ...), its Name attribute and
// the values of its direct child elements (Address, Length, AccessMode, pValue, ...), in document
// order. A child without text but with a Name attribute (an EnumEntry, a pVariable) keeps that name.
// Each StructEntry of a StructReg is a node of type MaskedIntReg: the StructReg's values (address,
// length, port, access mode, endianness, ...) that the entry does not set itself, then its own
// (Bit or LSB/MSB, Sign, ...); its pInvalidator values add to the StructReg's.
struct SNode {
  GenICam::gcstring Type;
  GenICam::gcstring Name;
  std::vector<std::pair<GenICam::gcstring, GenICam::gcstring>> Values;

  // The first value under key, or null.
  const GenICam::gcstring* GetValue(const char* key) const;
};

// Frees an object that the library allocated; reached from INodeMap by a dynamic cast.
class IDestroy {
 public:
  virtual void Destroy() = 0;

 protected:
  virtual ~IDestroy() = default;
};

class INodeMap {
 public:
  // The name the map was created for ("Device").
  virtual GenICam::gcstring GetDeviceName() const = 0;
  // Attaches pPort to the description's Port node named portName. False (and nothing attached) when
  // the description has no Port node of that name or pPort is null.
  virtual bool Connect(IPort* pPort, const GenICam::gcstring& portName) = 0;
  // The port attached under portName, or null.
  virtual IPort* GetPort(const GenICam::gcstring& portName) const = 0;

  // The node named name, or null.
  virtual const SNode* GetNode(const GenICam::gcstring& name) const = 0;
  virtual size_t GetNumNodes() const = 0;
  // Address and length of a register node on the camera's port (its pPort is Device): the sum of
  // its Address values and of the constant Integer nodes its pAddress values name, and its Length
  // (or the constant its pLength names). Throws AccessException when the node is absent, is no
  // register, is on another port (chunk data) or cannot be resolved.
  virtual void GetRegisterLocation(const GenICam::gcstring& name, int64_t* pAddress, int64_t* pLength) const = 0;

  // The features of this map (Features.h), or null for a map that only resolves addresses.
  virtual IFeatures* GetFeatures() { return nullptr; }
  // Lets go of every attached port (its object is about to be destroyed, e.g. by a port reset);
  // feature access fails until Connect attaches one again.
  virtual void DisconnectPorts() {}
  // What the build took leniently from the description, one text per finding (file and line
  // first); the connect logs each as a Warning.
  virtual GenICam::gcstring_vector GetLoadWarnings() const { return {}; }

 protected:
  virtual ~INodeMap() = default;
};

class CNodeMapFactory {
 public:
  // suppressStringsOnLoad drops the display texts (ToolTip, Description, DisplayName) from the nodes.
  CNodeMapFactory(EContentType contentType, const GenICam::gcstring& fileName,
                  ECacheUsage cacheUsage = CacheUsage_None, bool suppressStringsOnLoad = false);
  ~CNodeMapFactory();
  CNodeMapFactory(const CNodeMapFactory&) = delete;
  CNodeMapFactory& operator=(const CNodeMapFactory&) = delete;

  // Reads the file (once) and builds a node map for deviceName. Throws GenericException when the file
  // is missing, too large (over 16 MiB), malformed or cut short (the description names the line),
  // hostile (a DTD, an entity, another encoding than UTF-8), not a RegisterDescription, or names a
  // node it does not define. Null only when no memory is left. releaseDescription: the factory
  // drops what it read, so the call can be made once; otherwise each call builds a further map.
  INodeMap* CreateNodeMap(const GenICam::gcstring& deviceName = "Device", bool releaseDescription = true);

 private:
  struct Impl;
  Impl* m_pImpl;
};

// Parameter set of the generic loader: a description read from a file with no camera-specific code.
struct CGeneric_XMLLoaderParams {};

// Reference to a node map. Copies share the map and one counter; the map is destroyed when the last
// reference releases it. Copies of one reference must not be used from several threads at once.
template <class TCameraParams>
class CNodeMapRefT {
 public:
  explicit CNodeMapRefT(const GenICam::gcstring& deviceName = "Device")
      : m_pNodeMap(nullptr), m_strDeviceName(deviceName), m_pRefCount(nullptr) {}
  CNodeMapRefT(const CNodeMapRefT& other)
      : m_pNodeMap(other.m_pNodeMap), m_strDeviceName(other.m_strDeviceName), m_pRefCount(other.m_pRefCount) {
    if (m_pRefCount) ++*m_pRefCount;
  }
  CNodeMapRefT& operator=(const CNodeMapRefT& other) {
    if (this != &other) {
      Release();
      m_pNodeMap = other.m_pNodeMap;
      m_strDeviceName = other.m_strDeviceName;
      m_pRefCount = other.m_pRefCount;
      if (m_pRefCount) ++*m_pRefCount;
    }
    return *this;
  }
  ~CNodeMapRefT() { Release(); }

  // Builds the node map from the description file. Throws RuntimeException "Node map already created"
  // when this reference holds one; the factory's exceptions pass through.
  void LoadXMLFromFile(const GenICam::gcstring& fileName) {
    if (m_pNodeMap) throw GenICam::RuntimeException("Node map already created", __FILE__, __LINE__);
    CNodeMapFactory factory(ContentType_Xml, fileName, CacheUsage_None, false);
    uint32_t* pRefCount = new (std::nothrow) uint32_t(0);
    INodeMap* pNodeMap = nullptr;
    try {
      pNodeMap = factory.CreateNodeMap(m_strDeviceName, true);
    } catch (...) {
      delete pRefCount;
      throw;
    }
    if (pNodeMap && pRefCount) {
      *pRefCount = 1;
      m_pNodeMap = pNodeMap;
      m_pRefCount = pRefCount;
      return;
    }
    // Left empty: the attach that follows reports the missing map.
    delete pRefCount;
    DestroyNodeMap(pNodeMap);
  }

  // Attaches pPort under portName. Throws AccessException "Feature not present (reference not valid)"
  // when no node map is held; else the node map's answer.
  bool Connect(IPort* pPort, const GenICam::gcstring& portName) {
    if (!m_pNodeMap) throw GenICam::AccessException("Feature not present (reference not valid)", __FILE__, __LINE__);
    return m_pNodeMap->Connect(pPort, portName);
  }

  // Lets go of the node map; the last reference destroys it. Does nothing when none is held.
  void Release() {
    if (!m_pNodeMap) return;
    INodeMap* pNodeMap = m_pNodeMap;
    uint32_t* pRefCount = m_pRefCount;
    m_pNodeMap = nullptr;
    m_pRefCount = nullptr;
    m_strDeviceName = "Device";
    if (pRefCount && *pRefCount > 0 && --*pRefCount == 0) {
      delete pRefCount;
      DestroyNodeMap(pNodeMap);
    }
  }

  // The node map, or null while none is held.
  INodeMap* GetNodeMap() const { return m_pNodeMap; }
  // The features of the map held, or null.
  IFeatures* GetFeatures() const { return m_pNodeMap ? m_pNodeMap->GetFeatures() : nullptr; }
  bool IsValid() const { return m_pNodeMap != nullptr; }
  const GenICam::gcstring& GetDeviceName() const { return m_strDeviceName; }

 private:
  static void DestroyNodeMap(INodeMap* pNodeMap) {
    if (IDestroy* pDestroy = dynamic_cast<IDestroy*>(pNodeMap)) pDestroy->Destroy();
  }

  INodeMap* m_pNodeMap;
  GenICam::gcstring m_strDeviceName;
  uint32_t* m_pRefCount;
};

using CNodeMapRef = CNodeMapRefT<CGeneric_XMLLoaderParams>;

}  // namespace GenApi
