# Blueprinted programs of this machine run under chroot. $1 says what /bin and /lib are in the family.
can_mount_in_images || skip
mkdir -p own/opt
printf '#!/bin/sh\necho script\n' >own/opt/script
chmod +x own/opt/script
ln -s /bin/cat own/opt/link
# A program that finds its library beside itself, as today's linkers write it.
mkdir -p own/opt/app/{bin,lib}
echo 'const char* greeting(void) { return "hello"; }' | cc -shared -fPIC -x c -o own/opt/app/lib/libgreeting.so -
echo '#include <stdio.h>
const char* greeting(void);
int main(void) { puts(greeting()); return 0; }' |
  cc -x c -o own/opt/app/bin/hello - -Lown/opt/app/lib -lgreeting -Wl,--enable-new-dtags,-rpath,'$ORIGIN/../lib'
bin=/bin
if [[ $1 == links ]]; then
  for name in bin lib lib64 sbin; do ln -s "usr/$name" "own/$name"; done
  bin=/usr/bin
fi
load_tree own

set +x
for package in bash coreutils dash git perl-base \
  {libc6,libcrypt1,libpcre2-8-0,libselinux1,libtinfo6,zlib1g}:amd64; do
  load_installed_package "$package"
done
load_devices
set -x

# Alone, so that nothing else brings its shell.
alone=$(recipe blueprintPathname:/opt/script)
script=$(queue "$alone")
programs=$(recipe blueprintPathname:{$bin/{bash,ls},/usr/bin/{perl,git},/opt/link,/opt/app/bin/hello})
job=$(queue "$programs")
await "$job"
[[ $(in_image "$jobs/$script/root" /opt/script) == script ]]

root=$jobs/$job/root
if [[ $1 == links ]]; then [[ -L $root/bin && -L $root/lib ]]; else [[ ! -L $root/bin && ! -L $root/lib ]]; fi
[[ $(in_image "$root" /bin/bash -c 'echo /opt/*') == '/opt/app /opt/link' ]]
[[ $(in_image "$root" perl -e 'print 6 * 7') == 42 ]]
[[ $(in_image "$root" git --version) == 'git version '* ]]
[[ $(in_image "$root" /opt/link <<<through) == through ]]
[[ $(in_image_with_proc "$root" /opt/app/bin/hello) == hello ]]
[[ ! -e $root/bin/rm ]]
