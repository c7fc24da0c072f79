// judgeway is the programs' judge of the way to an installation, asked by the scripts, which keep no rule of their own
// for links, folders, groups, ACLs and the job queue's key: two copies of a rule are two rules.
//
//   judgeway SCRIPT path NAME SPELLING      prints the one true path of the spelling, as the programs resolve QMROOT
//   judgeway SCRIPT root SPELLING           prints the root that QMROOT so spelt names: nothing for the real one
//   judgeway SCRIPT owner ROOT [SPELLING]   prints the ids of the user and the group whose installation the resolved
//                                           ROOT is, and nothing where it is no folder yet, judging the way as
//                                           SPELLING spelt it too
//   judgeway SCRIPT make ROOT               makes the resolved ROOT where it is missing, folder by folder
//   judgeway SCRIPT queue ROOT              prints the key of the job queue of the installation below ROOT, as
//                                           ipcs shows it, by any spelling of it
//
// It refuses, with status 1, in the programs' own words, after the name of the SCRIPT that asked, so that what the
// script says is what the programs say. It takes no QMROOT of its own: it judges what it is given.
#pragma once

int judgeWay(int argc, char** argv);
