/*
 * Turns one XML datagram into a machine's MAC address, processors, PCI devices and memory size.
 * parse() first refuses texts with certain declarations, then walks the nodes in document order
 * and hands those that matter to a reader, chosen by the node's name and by the run in which it
 * stands. The readers get their attributes from attributesOf() and fill the members, on which
 * isComplete() and print() then rely. A fault throws out of parse() and leaves the members filled
 * so far.
 */
#include "daemons/qmhinvd/inventory.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeFilter.h>
#include <Poco/DOM/NodeIterator.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <iostream>
#include <utility>

#include "common/text.h"

using Poco::NumberParser;
using Poco::XML::Node;

namespace {

/// Names and values, in document order.
std::vector<std::pair<std::string, std::string>> attributesOf(const Node& element) {
  // The DOM gives a new map that the caller has to release, which the AutoPtr does. A node that is
  // no element has no map, so only elements may be passed.
  const Poco::AutoPtr<Poco::XML::NamedNodeMap> map = element.attributes();
  std::vector<std::pair<std::string, std::string>> attributes;
  for (unsigned long i = 0; const Node* attribute = map->item(i); ++i) {
    attributes.emplace_back(attribute->nodeName(), attribute->nodeValue());
  }
  return attributes;
}

/// With entities or default attributes, one datagram can grow to hundreds of megabytes. Looking at the bytes is
/// enough: in every encoding that the parser reads and that has no NUL, markup is ASCII.
void refuseExpansions(const std::string& xml) {
  for (const char* declaration : {"<!ENTITY", "<!ATTLIST"}) {
    if (xml.find(declaration) != std::string::npos) throw Poco::DataFormatException("Not allowed", declaration);
  }
}

}  // namespace

void QMHinv::trace(const auto&... pieces) const {
  if (flags_.verbose) std::cout << text::cat(pieces..., '\n') << std::flush;
}

void QMHinv::parse() {
  // This has to come before the parser, which would expand entities as it reads.
  refuseExpansions(text_);
  Poco::AutoPtr<Poco::XML::Document> document = Poco::XML::DOMParser().parseString(text_);
  Poco::XML::NodeIterator walk(document, Poco::XML::NodeFilter::SHOW_ALL);
  // The element to which a DEV would belong.
  std::string run;
  while (const Node* node = walk.nextNode()) {
    // Other nodes can have any name too, but no attributes.
    const std::string element = node->nodeType() == Node::ELEMENT_NODE ? node->nodeName() : "";
    const bool inRun = element == "DEV" && (run == "CPU" || run == "PCI");
    trace(inRun ? "\t" : "", node->nodeName(), ':', node->nodeValue());
    if (inRun) {
      run == "CPU" ? readCPU(*node) : readPCIDev(*node);
    } else {
      // A DEV inside a run does not come here, so `run` stays "CPU" over several DEVs in a row.
      // Any other node ends the run: in "<CPU> <DEV/></CPU>" the blank is a text node, which sets
      // `run` to "", and the DEV is not read.
      run = element;
      if (element == "QMHINV" || element == "MEM") readElement(*node);
    }
  }
}

/// QMHINV and MEM have their value in the first attribute, whatever its name.
void QMHinv::readElement(const Node& element) {
  const auto attributes = attributesOf(element);
  // A QMHINV without attributes leaves the address empty, and the inventory then never counts as
  // complete.
  if (attributes.empty()) return;
  const auto& [name, value] = attributes.front();
  trace('\t', name, " = ", value);
  if (element.nodeName() == "MEM") {
    // A value that is no plain number throws and ends the parse. isComplete() does not ask for the
    // memory size, so a machine without one can still be registered.
    memoryMB_ = static_cast<std::int32_t>(NumberParser::parseUnsigned(value));
  } else {
    mac_ = value;
  }
}

void QMHinv::readCPU(const Node& dev) {
  HinvCPU cpu;
  for (const auto& [name, value] : attributesOf(dev)) {
    trace("\t\t", name, " = ", value);
    if (name == "v") cpu.vendor = value;
    if (name == "a") cpu.arch = value;
    if (name == "m") cpu.mach = value;
    if (name == "c") cpu.cores = NumberParser::parseUnsigned(value);
  }
  // Added only after its last attribute, so a malformed core count loses this processor whole but
  // none of those before it.
  cpus_.push_back(std::move(cpu));
}

void QMHinv::readPCIDev(const Node& dev) {
  HinvPCIDev device;
  for (const auto& [name, value] : attributesOf(dev)) {
    trace("\t\t", name, " = ", value);
    // The ids are hexadecimal without a prefix: "8086" is read as 0x8086, and of 0x18086 the cast
    // would keep 0x8086 as well.
    if (name == "v") device.vendorID = static_cast<std::uint16_t>(NumberParser::parseHex(value));
    if (name == "d") device.deviceID = static_cast<std::uint16_t>(NumberParser::parseHex(value));
    if (name == "b") device.bus = NumberParser::parseHex(value);
    if (name == "s") device.slot = NumberParser::parseHex(value);
    if (name == "f") device.function = NumberParser::parseHex(value);
    if (name == "c") device.classID = NumberParser::parseHex(value);
  }
  pciDevs_.push_back(device);
}

void QMHinv::print() const {
  const auto line = [this](const auto&... pieces) { flags_.log(LOG_INFO, text::cat(pieces..., '\n')); };
  line("QMHinv::print: got a hardware inventory that looks like:");
  line("\tMAC addr: ", mac_);
  line("\tnum CPUs: ", cpus_.size());
  for (int index = 0; const HinvCPU& cpu : cpus_) {
    line("\t\tCPU ", index++, ": vendor=='", cpu.vendor, "' arch=='", cpu.arch, "' mach=='", cpu.mach,
         "' cores==", cpu.cores);
  }
  line("\tnum PCI devices: ", pciDevs_.size());
  for (int index = 0; const HinvPCIDev& device : pciDevs_) {
    const std::string ids = text::format(": vendorID==0x%04x deviceID==0x%04x", device.vendorID, device.deviceID);
    // Syslog gets a running number and the two ids, standard error the place and class too: the
    // device in the header's example shows there as "(00:03.00)" with class 0x20000.
    if (flags_.useSyslog) {
      line("\t\tPCI dev ", index++, ids);
    } else {
      line(text::format("\t\tPCI dev (%02x:%02x.%02x)", device.bus, device.slot, device.function), ids,
           text::format(" class==0x%04x", device.classID));
    }
  }
  line("\tmemory size: ", memoryMB_, " MB");
}
