// The datagram that any host may send to qmhinvd.
#include "daemons/qmhinvd/inventory.h"

#include "fuzz/target.h"

bool consume(const std::string& bytes) {
  QMHinv inventory(bytes, {.verbose = true, .useSyslog = false});
  try {
    inventory.parse();
  } catch (const std::exception&) {
    // The daemon, too, goes on with what has been read.
  }
  inventory.print();
  return inventory.isComplete();
}

std::vector<std::string> seeds() {
  const std::string hardware = R"(<CPU><DEV v="GenuineIntel" a="x86" m="x86_64" c="4"/></CPU>)"
                               R"(<PCI><DEV v="8086" d="100e" b="0" s="3" f="0" c="20000"/></PCI><MEM size="2048"/>)";
  return {R"(<QMHINV mac="52:54:00:12:ab:ef">)" + hardware + "</QMHINV>",
          R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE QMHINV>)"
          R"(<QMHINV mac="52:54:00:12:ab:&#101;f"><!-- a remark --><![CDATA[text]]>)" +
              hardware + "</QMHINV>"};
}
