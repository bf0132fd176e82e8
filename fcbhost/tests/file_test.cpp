// The file calls on real host files: transfers and their results, the
// record pointer, create and rename, attributes, dates, read-only drives and
// files, and the directory FCBs.
#include <fcntl.h>

#include <ferrule/child.h>

#include "fcbtest.h"

namespace {

using fcbtest::Bytes;
using fcbtest::Fcb;
using fcbtest::pattern;

using Files = fcbtest::HostDir;

// Runs the calls against real files in the HostDir fixture: put makes a host file under drive A,
// an FCB with its upper-case name goes through the calls, and get or stat shows what reached the
// host. An open FCB carries its handle, length and record pointer in its own bytes, so the steps
// within a test depend on each other and follow the order open or create, transfer, close. This
// helper cuts out the bytes to compare; its range must lie inside the vector, as nothing checks
// it.
Bytes slice(const Bytes &v, size_t from, size_t n) { return Bytes(v.begin() + long(from), v.begin() + long(from + n)); }

TEST_F(Files, SequentialReadPadsTheLastRecordAndEndsWithResultOne) {
    const Bytes data = pattern(300);
    put("text.txt", data);
    struct Case {
        int multi;
        std::vector<cpm_word> results;  // one per read, until end of file
        size_t last_data;               // bytes of data in the last record returned
    };
    // 300 bytes are two full records and 44 bytes of a third. Reading four at a time therefore
    // gives 0x0301 at once: three records delivered in the high byte, end of file in the low one.
    // Two at a time gives a full read, then 0x0101.
    const Case cases[] = {
        {1, {0, 0, 0, 0x0001}, 44},
        {4, {0x0301}, 44},
        {2, {0, 0x0101}, 44},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.multi);
        ASSERT_EQ(fcb_multirec(cpm_byte(c.multi)), 0);
        Fcb fcb("TEXT.TXT");
        ASSERT_EQ(fcb_open(fcb.p(), nullptr), 0);
        Bytes got;
        for (cpm_word want : c.results) {
            // The 0x55 fill would show up in the padding check if the call left the tail of the
            // last record alone.
            Bytes dma(size_t(redir_rec_len), 0x55);
            ASSERT_EQ(fcb_read(fcb.p(), dma.data()), want);
            // After a short read only the records counted in the high byte are data; 0x0001 adds
            // none, so all three cases collect 3 * 128 = 384 bytes.
            const size_t recs = want == 0 ? size_t(c.multi) : want >> 8;
            got.insert(got.end(), dma.begin(), dma.begin() + long(recs * 128));
        }
        ASSERT_EQ(got.size(), 384u);
        EXPECT_EQ(slice(got, 0, 300), data);
        EXPECT_EQ(slice(got, 300, 84), Bytes(84, 0x1A)) << "no stale buffer bytes in the last record";
        EXPECT_EQ(fcb_close(fcb.p()), 0);
    }
}

TEST_F(Files, OpenSetsTheRecordPointerFromTheExtentAndReportsTheLastRecordsBytes) {
    const Bytes data = pattern(40000);
    put("big.dat", data);
    Fcb fcb("BIG.DAT");
    fcb[12] = 2;
    // 0xFF in CR asks open for the byte count of the last record: 40000 is 312 * 128 + 64, so CR
    // comes back as 64.
    fcb[32] = 0xFF;
    ASSERT_EQ(fcb_open(fcb.p(), nullptr), 0);
    EXPECT_EQ(fcb[32], 40000 & 0x7F);
    // Extent 2 starts at 2 * 16384 = 32768, which leaves 7232 bytes, or 56.5 records, rounded up
    // to 57.
    EXPECT_EQ(fcb[15], 57) << "RC: the records of extent 2";
    EXPECT_EQ(redir_rd32(fcb.p() + 28), 40000u);
    EXPECT_EQ(fcb[16], 0xFD);
    EXPECT_EQ(fcb[17], 0);

    Fcb at_ex2("BIG.DAT");
    at_ex2[12] = 2;
    at_ex2[32] = 0x33;  // the pointer starts at the extent whatever CR held
    ASSERT_EQ(fcb_open(at_ex2.p(), nullptr), 0);
    cpm_byte dma[128];
    ASSERT_EQ(fcb_read(at_ex2.p(), dma), 0);
    EXPECT_EQ(Bytes(dma, dma + 128), slice(data, 32768, 128));
    EXPECT_EQ(fcb_tell(at_ex2.p()), 0);
    // Extent 2 begins at record 2 * 128 = 256, and one read has moved the pointer on by one.
    EXPECT_EQ(at_ex2.r(), 257u);

    // A program that steps CR back rereads the record, as on a real BDOS.
    at_ex2[32] -= 1;
    // CR went from 1 back to 0, so the position worked out from the FCB is 32768 again.
    ASSERT_EQ(fcb_read(at_ex2.p(), dma), 0);
    EXPECT_EQ(Bytes(dma, dma + 128), slice(data, 32768, 128));
}

TEST_F(Files, MultiRecordCount) {
    // Counts from 1 to 128 are accepted. The refused ones come first, to be checked against the
    // 128 bytes that SetUp left.
    const std::pair<int, cpm_word> cases[] = {{0, 0x00FF}, {129, 0x00FF}, {255, 0x00FF}, {1, 0}, {128, 0}, {4, 0}};
    int len = 128;
    for (const auto &[count, result] : cases) {
        EXPECT_EQ(fcb_multirec(cpm_byte(count)), result) << count;
        // A refused count must leave the former length standing, so len follows accepted counts
        // only.
        if (result == 0) len = count * 128;
        EXPECT_EQ(redir_rec_len, len) << count;
        EXPECT_EQ(redir_rec_multi, len / 128) << count;
    }
}

TEST_F(Files, CreateWriteCloseGivesTheBytesOnTheHost) {
    const Bytes data = pattern(3 * 128);
    Fcb fcb("NEW.BIN");
    fcb[12] = 5;  // a stale extent is no start position for a new file
    ASSERT_EQ(fcb_creat(fcb.p(), nullptr), 0);
    EXPECT_EQ(fcb[12], 0);
    for (int i = 0; i < 3; ++i) {
        Bytes rec = slice(data, size_t(i) * 128, 128);
        ASSERT_EQ(fcb_write(fcb.p(), rec.data()), 0);
    }
    // The length kept in the FCB grows with each write, before the file is closed.
    EXPECT_EQ(redir_rd32(fcb.p() + 28), 384u);
    ASSERT_EQ(fcb_close(fcb.p()), 0);
    EXPECT_EQ(fcb[16], 0) << "a closed FCB holds no handle";
    EXPECT_EQ(get("new.bin"), data);
    struct stat st;
    ASSERT_EQ(::stat(path("new.bin").c_str(), &st), 0);
    // The file is created with mode 0600, so group and others get no access whatever the umask is.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Fcb again("NEW.BIN");
    // Creating never empties an existing file: the host open is exclusive, and the old bytes must
    // still be there afterwards.
    EXPECT_EQ(fcb_creat(again.p(), nullptr), 0x00FF);
    EXPECT_EQ(get("new.bin"), data);
}

TEST_F(Files, PartialCloseKeepsTheFileOpenWithItsDataOnTheHost) {
    Fcb fcb("LOG.TXT");
    ASSERT_EQ(fcb_creat(fcb.p(), nullptr), 0);
    Bytes rec = pattern(128);
    ASSERT_EQ(fcb_write(fcb.p(), rec.data()), 0);
    // Bit 7 of the fifth name byte asks for a partial close. It is masked off when the host name
    // is built, so the FCB still names log.txt.
    fcb[5] |= 0x80;
    ASSERT_EQ(fcb_close(fcb.p()), 0);
    EXPECT_EQ(get("log.txt"), rec);
    fcb[5] &= 0x7F;
    // The handle and the record pointer outlived the partial close, so this write lands in record
    // 1 and the file ends at 256 bytes.
    ASSERT_EQ(fcb_write(fcb.p(), rec.data()), 0);
    ASSERT_EQ(fcb_close(fcb.p()), 0);
    EXPECT_EQ(get("log.txt").size(), 256u);
    // The full close took the open mark away, so a second one finds no handle to work on.
    EXPECT_EQ(fcb_close(fcb.p()), 0xFFFF);
}

TEST_F(Files, RandomRecords) {
    const Bytes data = pattern(5 * 128);
    put("rand.dat", data);
    Fcb fcb("RAND.DAT");
    ASSERT_EQ(fcb_open(fcb.p(), nullptr), 0);
    cpm_byte dma[128];

    // Record 3 starts at 3 * 128 = 384. A random read leaves the pointer on its record, whereas
    // the sequential read after it steps on to 4.
    fcb.set_r(3);
    ASSERT_EQ(fcb_randrd(fcb.p(), dma), 0);
    EXPECT_EQ(Bytes(dma, dma + 128), slice(data, 384, 128));
    EXPECT_EQ(fcb_tell(fcb.p()), 0);
    EXPECT_EQ(fcb.r(), 3u) << "after a random read, the record just read";
    ASSERT_EQ(fcb_read(fcb.p(), dma), 0) << "a sequential read rereads it";
    EXPECT_EQ(Bytes(dma, dma + 128), slice(data, 384, 128));
    EXPECT_EQ(fcb_tell(fcb.p()), 0);
    EXPECT_EQ(fcb.r(), 4u);

    // Past the end: nothing to read.
    for (dword rec : {5u, 100u, 0xFFFFu}) {
        // The file holds records 0 to 4, so 5 is the first one past its end.
        fcb.set_r(rec);
        EXPECT_EQ(fcb_randrd(fcb.p(), dma), 0x0001) << rec;
    }
    // Beyond what an FCB can address.
    fcb.set_r(0x40000);
    // S2, EX and CR together hold 6 + 5 + 7 = 18 bits, which makes 0x3FFFF the last record;
    // 0x40000 is refused for reading and writing alike.
    EXPECT_EQ(fcb_randrd(fcb.p(), dma), 6);
    EXPECT_EQ(fcb_randwr(fcb.p(), dma), 6);

    Bytes rec = pattern(128, 99);
    fcb.set_r(7);
    ASSERT_EQ(fcb_randwr(fcb.p(), rec.data()), 0);
    // Writing record 7 stretches the file from five records to eight. What records 5 and 6 then
    // hold is not checked here; the zero-fill call below is the one tested for that.
    EXPECT_EQ(redir_rd32(fcb.p() + 28), 8u * 128);
    ASSERT_EQ(fcb_close(fcb.p()), 0);
    const Bytes host = get("rand.dat");
    ASSERT_EQ(host.size(), 8u * 128);
    EXPECT_EQ(slice(host, 0, 640), data);
    EXPECT_EQ(slice(host, 7 * 128, 128), rec);
}

TEST_F(Files, RandomWriteWithZeroFillLeavesTheGapZero) {
    const Bytes data = pattern(256, 0x80);
    put("zero.dat", data);
    Fcb fcb("ZERO.DAT");
    ASSERT_EQ(fcb_open(fcb.p(), nullptr), 0);
    Bytes rec = pattern(128, 3);
    // The file has records 0 and 1, so writing record 10 leaves a gap of eight records, from byte
    // 256 to byte 1280, and a length of 11 * 128.
    fcb.set_r(10);
    ASSERT_EQ(fcb_randwz(fcb.p(), rec.data()), 0);
    ASSERT_EQ(fcb_close(fcb.p()), 0);
    const Bytes host = get("zero.dat");
    ASSERT_EQ(host.size(), 11u * 128);
    EXPECT_EQ(slice(host, 0, 256), data);
    EXPECT_EQ(slice(host, 256, 8 * 128), Bytes(8 * 128, 0));
    EXPECT_EQ(slice(host, 1280, 128), rec);
}

TEST_F(Files, RenameStaysOnTheDriveAndNeverReplacesAFile) {
    map_b();
    put("old.txt", pattern(10));
    put("taken.txt", pattern(20));
    auto rename = [](const std::string &from, const std::string &to, int from_drive = 0, int to_drive = 0) {
        Fcb fcb(from, from_drive);
        // The new name's FCB half begins at byte 16 with its own drive byte, which name_into
        // leaves alone, so that byte is set separately.
        Fcb::name_into(fcb.p() + 16, to);
        fcb[16] = cpm_byte(to_drive);
        return fcb_rename(fcb.p(), nullptr);
    };
    EXPECT_EQ(rename("OLD.TXT", "TAKEN.TXT"), 0x00FF);
    EXPECT_EQ(get("old.txt"), pattern(10));
    EXPECT_EQ(get("taken.txt"), pattern(20));
    EXPECT_EQ(rename("OLD.TXT", "NEW.TXT", 1, 2), 0x00FF) << "A: to B:";
    // name_into splits at the first dot, so "../X" gives a blank name and the type "./X"; a blank
    // name has no host path.
    EXPECT_EQ(rename("OLD.TXT", "../X", 0, 0), 0x09FF);
    EXPECT_EQ(rename("OLD.TXT", "NEW.TXT", 0x80, 0), 0x00FF) << "a directory FCB";
    // The refused renames above must all have left old.txt in place, or this one would have
    // nothing to move.
    EXPECT_EQ(rename("OLD.TXT", "NEW.TXT", 0, 1), 0) << "0 and 1 both name A:";
    EXPECT_FALSE(exists("old.txt"));
    EXPECT_EQ(get("new.txt"), pattern(10));
    EXPECT_EQ(rename("GONE.TXT", "HERE.TXT"), 0x00FF);
}

TEST_F(Files, SizeTruncateAndByteCount) {
    put("s.dat", pattern(130));
    Fcb fcb("S.DAT");
    ASSERT_EQ(fcb_stat(fcb.p()), 0);
    // 130 bytes fill one record and part of a second, and the size is rounded up to whole records.
    EXPECT_EQ(fcb.r(), 2u);
    EXPECT_EQ(fcb_stat(Fcb("NONE.DAT").p()), 0x00FF);
    EXPECT_EQ(fcb_stat(Fcb("A/B").p()), 0x09FF);

    // The exact length from the last record's byte count: 130 bytes with a
    // count of 10 become 138, padded with ^Z; a count below the length cuts.
    fcb[6] |= 0x80;
    // The last record starts at byte 128, so a count of 10 means a length of 138.
    fcb[32] = 10;
    ASSERT_EQ(fcb_chmod(fcb.p(), nullptr), 0);
    Bytes want = pattern(130);
    want.resize(138, 0x1A);
    EXPECT_EQ(get("s.dat"), want);
    fcb[32] = 0x81;  // bit 7 is no part of the count
    ASSERT_EQ(fcb_chmod(fcb.p(), nullptr), 0);
    EXPECT_EQ(get("s.dat"), pattern(129));

    fcb.set_r(1);
    // The file has 129 bytes at this point; record number 1 keeps one whole record and drops the
    // last byte.
    ASSERT_EQ(fcb_trunc(fcb.p(), nullptr), 0);
    EXPECT_EQ(get("s.dat"), pattern(128));
    EXPECT_EQ(fcb_trunc(Fcb("NONE.DAT").p(), nullptr), 0x00FF);
}

TEST_F(Files, ReadOnlyAttributeChangesOnlyWritePermission) {
    put("ro.txt", pattern(1));
    ASSERT_EQ(::chmod(path("ro.txt").c_str(), 0664), 0);
    Fcb fcb("RO.TXT");
    // Bit 7 of the first type byte is the read-only attribute.
    fcb[9] |= 0x80;
    ASSERT_EQ(fcb_chmod(fcb.p(), nullptr), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    fcb[9] &= 0x7F;
    ASSERT_EQ(fcb_chmod(fcb.p(), nullptr), 0);
    ASSERT_EQ(::stat(path("ro.txt").c_str(), &st), 0);
    // Clearing the attribute gives write permission back to the owner alone, so the group's bit
    // from 0664 does not return.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(fcb_chmod(Fcb("NONE").p(), nullptr), 0x00FF);
}

// A file without write permission opens for reading; writes to it fail as
// to a read-only file. Run as an ordinary user, whom the mode binds.
TEST_F(Files, ReadOnlyHostFileOpensForReadingOnly) {
    put("locked.txt", pattern(128));
    ASSERT_EQ(::chmod(path("locked.txt").c_str(), 0444), 0);
    // mkdtemp makes the directory with mode 0700; a child running as another user could not reach
    // the file without this.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string err = ferrule::in_child(
        [] {
            // Opening for update fails with EACCES, and redir_ofile then tries again for reading
            // only.
            Fcb fcb("LOCKED.TXT");
            cpm_byte dma[128];
            if (fcb_open(fcb.p(), nullptr) != 0) return std::string("open failed");
            if (fcb_read(fcb.p(), dma) != 0) return std::string("read failed");
            // A write on a handle opened for reading fails with EBADF, which translates to 0x03FF
            // like the other read-only file errors.
            if (const cpm_word r = fcb_write(fcb.p(), dma); r != 0x03FF) return "write gave " + std::to_string(r);
            return std::string();
        },
        true);
    EXPECT_EQ(err, "");
    EXPECT_EQ(get("locked.txt"), pattern(128));
}

// A host file without write permission is read-only to CP/M: rename and
// delete refuse it ("File R/O"), and a delete removes none of its matches.
// The modes bind root too; for others, so does a file they may not write.
TEST_F(Files, ReadOnlyHostFilesAreNeitherRenamedNorDeleted) {
    put("locked.txt", pattern(10));
    put("free.txt", pattern(20));
    ASSERT_EQ(::chmod(path("locked.txt").c_str(), 0444), 0);
    Fcb ren("LOCKED.TXT");
    Fcb::name_into(ren.p() + 16, "NEW.TXT");
    EXPECT_EQ(fcb_rename(ren.p(), nullptr), 0x03FF);
    // The pattern matches both files, and the locked one must stop the delete before free.txt
    // goes.
    EXPECT_EQ(fcb_unlink(Fcb("????????.TXT").p(), nullptr), 0x03FF);
    EXPECT_EQ(get("locked.txt"), pattern(10));
    EXPECT_EQ(get("free.txt"), pattern(20)) << "nothing deleted";
    EXPECT_FALSE(exists("new.txt"));
    EXPECT_EQ(fcb_unlink(Fcb("FREE.TXT").p(), nullptr), 0);
    EXPECT_FALSE(exists("free.txt"));

    put("shared.txt", pattern(5));  // 0644: writable by its owner only
    // With the directory open to everyone, a refused delete can only come from the file's own
    // mode.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    // Only when the test runs as root does the child become someone other than the file's owner;
    // as the owner it could write the file, and the delete would be allowed.
    if (::geteuid() == 0) {
        const std::string err = ferrule::in_child(
            [] {
                if (const cpm_word r = fcb_unlink(Fcb("SHARED.TXT").p(), nullptr); r != 0x03FF)
                    return "delete gave " + std::to_string(r);
                return std::string();
            },
            true);
        EXPECT_EQ(err, "");
        EXPECT_TRUE(exists("shared.txt"));
    }
}

TEST_F(Files, ReadOnlyDriveRefusesEveryChange) {
    put("keep.txt", pattern(256));
    Fcb open_fcb("KEEP.TXT");
    ASSERT_EQ(fcb_open(open_fcb.p(), nullptr), 0);
    // Bit 0 is drive A. open_fcb was opened before this and has a handle that can write, so its
    // writes have to be stopped by the vector, not by the handle.
    redir_ro_drives = 1;
    Bytes dma = pattern(128, 9);
    Fcb rename_fcb("KEEP.TXT");
    Fcb::name_into(rename_fcb.p() + 16, "MOVED.TXT");
    Fcb trunc_fcb("KEEP.TXT");
    Fcb attr_fcb("KEEP.TXT");
    attr_fcb[9] |= 0x80;
    // Record 4 lies past the two in the file, so a random write that got through would also show
    // as a longer file.
    open_fcb.set_r(4);
    // The calls run while this table is being built, so every one has been tried before the file
    // is compared.
    const std::pair<const char *, cpm_word> cases[] = {
        {"write", fcb_write(open_fcb.p(), dma.data())},
        {"random write", fcb_randwr(open_fcb.p(), dma.data())},
        {"random write, zero fill", fcb_randwz(open_fcb.p(), dma.data())},
        {"create", fcb_creat(Fcb("NEW.TXT").p(), nullptr)},
        {"rename", fcb_rename(rename_fcb.p(), nullptr)},
        {"truncate", fcb_trunc(trunc_fcb.p(), nullptr)},
        {"set dates", fcb_sdate(Fcb("KEEP.TXT").p(), dma.data())},
        {"set attributes", fcb_chmod(attr_fcb.p(), nullptr)},
        {"delete", fcb_unlink(Fcb("KEEP.TXT").p(), nullptr)},
    };
    for (const auto &[what, result] : cases) EXPECT_EQ(result, 0x02FF) << what;
    EXPECT_EQ(get("keep.txt"), pattern(256));
    EXPECT_FALSE(exists("new.txt"));
    cpm_byte rec[128];
    EXPECT_EQ(fcb_read(open_fcb.p(), rec), 0) << "reading goes on";
    EXPECT_EQ(fcb_close(open_fcb.p()), 0);

    // A drive marked read-only opens its files for reading only.
    Fcb ro("KEEP.TXT");
    ASSERT_EQ(fcb_open(ro.p(), nullptr), 0);
    // redir_verify_fcb gives the host handle behind the FCB, whose access mode shows how the file
    // was really opened.
    const int h = redir_verify_fcb(ro.p());
    EXPECT_EQ(::fcntl(h, F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(Files, DateStampsAndPasswordMode) {
    put("d.txt", pattern(5));
    // The low word counts days from 1 January 1978 as day 1: 22 years with five leap days are 8035
    // days, so 1 January 2000 is day 8036. Above it come the hour and then the minute in BCD, so
    // 0x1210 reads as 10:12.
    const dword access = 0x12100001 + 8035, update = 0x45230001 + 8036;  // 2000-01-01 10:12, 2000-01-02 23:45
    cpm_byte dma[128] = {};
    redir_wr32(dma, access);
    redir_wr32(dma + 4, update);
    ASSERT_EQ(fcb_sdate(Fcb("D.TXT").p(), dma), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("d.txt").c_str(), &st), 0);
    EXPECT_EQ(redir_cpmtime(st.st_atime), access);
    EXPECT_EQ(redir_cpmtime(st.st_mtime), update);
    EXPECT_EQ(fcb_sdate(Fcb("NONE.TXT").p(), dma), 0x00FF);

    Fcb fcb("D.TXT");
    // A stale value here shows that the call itself writes the 0.
    fcb[12] = 0x77;
    ASSERT_EQ(fcb_date(fcb.p()), 0);
    EXPECT_EQ(redir_rd32(fcb.p() + 24), access);
    // This field holds the host's change time, which fcb_sdate cannot set, so it is compared with
    // what stat returned.
    EXPECT_EQ(redir_rd32(fcb.p() + 28), redir_cpmtime(st.st_ctime));
    EXPECT_EQ(fcb[12], 0) << "no passwords on this host";
    EXPECT_EQ(fcb_date(Fcb("NONE.TXT").p()), 0x00FF);
}

TEST_F(Files, NamesWithNoHostFormAndPasswordCalls) {
    Fcb bad("A/B");
    EXPECT_EQ(fcb_open(bad.p(), nullptr), 0x09FF);
    // Names a search would never list again are not made either.
    for (const char *name : {"A*B", "A:B", "A[B].C", "A,B", "A=B", "A B", "A;B", "A|B"}) {
        // Each of these holds a character that name_byte refuses. In "A B" the space is inside the
        // name, where it is not taken for padding.
        EXPECT_EQ(fcb_creat(Fcb(name).p(), nullptr), 0x09FF) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(fcb_creat(bad.p(), nullptr), 0x09FF);
    EXPECT_EQ(fcb_trunc(bad.p(), nullptr), 0x09FF);
    EXPECT_EQ(fcb_date(bad.p()), 0x09FF);
    EXPECT_EQ(fcb_open(Fcb("MISSING").p(), nullptr), 0x00FF);
    EXPECT_EQ(fcb_setpwd(Fcb("X").p(), nullptr), 0x00FF);
    EXPECT_EQ(fcb_getlbl(0), 0x61);
    EXPECT_EQ(fcb_setlbl(Fcb("X").p(), nullptr), 0x03FF);
    EXPECT_EQ(fcb_defpwd(nullptr), 0);

    // An upper-case host name is not the file a CP/M name reaches.
    put("UPPER.TXT", pattern(3));
    // FCB names are turned to lower case, so the call looks for upper.txt.
    EXPECT_EQ(fcb_open(Fcb("UPPER.TXT").p(), nullptr), 0x00FF);
    // Nor is a directory.
    std::filesystem::create_directory(path("sub"));
    // Opening a directory for update fails with EISDIR, which has no extended code of its own and
    // ends as 0x00FF.
    EXPECT_EQ(fcb_open(Fcb("SUB").p(), nullptr), 0x00FF);
}

TEST_F(Files, DirectoryFcbsMoveTheDrivePrefix) {
    struct Case {
        const char *prefix;
        const char *after;
    };
    // Going up removes the last directory from the prefix, but a prefix with a single directory,
    // the root and "./" stay as they are.
    const Case cases[] = {{"/a/b/", "/a/"}, {"/a/", "/a/"}, {"/", "/"}, {"./", "./"}, {"/a/b/c/", "/a/b/"}};
    for (const auto &c : cases) {
        std::strcpy(redir_drive_prefix[0], c.prefix);
        // Bit 7 of the drive byte marks a directory FCB and the other bits name the drive as
        // usual: 0x80 is the current drive, 0x81 is A.
        Fcb up("..", 0x80);
        EXPECT_EQ(fcb_open(up.p(), nullptr), 0) << c.prefix;
        EXPECT_STREQ(xlt_getcwd(0), c.after) << c.prefix;
    }
    // The prefixes tried above were written straight into the table, so the real directory must be
    // put back before anything is created.
    std::strcpy(redir_drive_prefix[0], (dir + "/").c_str());
    Fcb mk("SUB", 0x81);
    ASSERT_EQ(fcb_creat(mk.p(), nullptr), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("sub")));
    // Unlike an ordinary file that exists, a directory that exists gives the extended error 8.
    EXPECT_EQ(fcb_creat(mk.p(), nullptr), 0x08FF);

    Fcb self(".", 0x80);
    EXPECT_EQ(fcb_open(self.p(), nullptr), 0);
    EXPECT_EQ(std::string(xlt_getcwd(0)), dir + "/");
    Fcb far("SUB", 0x80);
    far[12] = 1;
    // A nonzero extent byte makes the call fail and leaves the prefix alone; with the byte
    // cleared, the same FCB works below.
    EXPECT_EQ(fcb_open(far.p(), nullptr), 0x0BFF);
    EXPECT_EQ(fcb_open(Fcb("NOWHERE", 0x80).p(), nullptr), 0x00FF);
    far[12] = 0;
    ASSERT_EQ(fcb_open(far.p(), nullptr), 0);
    // The prefix takes the lower-case host name and a closing "/", so file names can be joined to
    // it.
    EXPECT_EQ(std::string(xlt_getcwd(0)), dir + "/sub/");
    EXPECT_EQ(fcb_close(far.p()), 0xFFFF) << "a directory FCB holds no handle";
    Fcb back("..", 0x80);
    ASSERT_EQ(fcb_open(back.p(), nullptr), 0);
    EXPECT_EQ(std::string(xlt_getcwd(0)), dir + "/");
}

}  // namespace
