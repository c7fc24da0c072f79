// The option --permission, which sets the access rights of an object that has an owner.
#pragma once

#include <string>
#include <utility>

#include "shell/frame/options.h"

/// The field stays 0 if the option is not given: no accepted value is that low.
template <class Data, class Field>
Option<Data> permissionOption(
    std::string shortName, Field Data::*field,
    std::string ifLess = "--{option} option given too little permission (less than 0600) {text}") {
  constexpr char kFormat[] =
      " in Unix file permission format i.e. owner|group|everyone. <Value> must be an octal number ";
  return Option<Data>("permission", std::move(shortName),
                      std::string("user group other permissions value") + kFormat + "(example: 640)", field,
                      octalPermission(std::move(ifLess),
                                      "--{option} option given invalid permission (greater than 0777) {text}"))
      .valueName(std::string("where <value> is") + kFormat + "(i.e. 640)");
}
