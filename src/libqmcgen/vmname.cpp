#include "libqmcgen/vmname.h"

const std::string VMName::vmdkExt = ".vmdk";
const std::string VMName::vmxExt = ".vmx";

std::string VMName::getImgName() const {
  return "TLX-Machine-" + std::to_string(machineId) + "-Job-" + std::to_string(jobId);
}
