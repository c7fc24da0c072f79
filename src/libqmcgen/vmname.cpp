#include "libqmcgen/vmname.h"

std::string VMName::getImgName() const {
  return "TLX-Machine-" + std::to_string(machineId) + "-Job-" + std::to_string(jobId);
}
