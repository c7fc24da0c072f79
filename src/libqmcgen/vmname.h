// The names of the image files of a virtual machine that a job has built.
#pragma once

#include <cstdint>
#include <string>

struct VMName {
  static constexpr char vmdkExt[] = ".vmdk";
  static constexpr char vmxExt[] = ".vmx";

  /// The name without a folder or an extension.
  std::string getImgName() const;

  std::int32_t jobId = -1;
  std::int32_t machineId = -1;
};
