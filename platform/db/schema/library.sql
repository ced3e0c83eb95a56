-- The library database film/movie.dat (plain), shared with the web site.
-- Text columns compare without letter case; DATETIME columns hold the sortable
-- text "YYYY-MM-DD HH:MM:SS" (the record sets convert to and from the system's form).

-- One row per stored movie file; the row with movNo 1 stands for the movie.
-- The inserters write by position: the order of the columns is fixed.
CREATE TABLE movlist (
  MovId INTEGER PRIMARY KEY,
  movName TEXT COLLATE NOCASE,
  movNo INTEGER DEFAULT 0,
  movTime TEXT COLLATE NOCASE,
  movType INTEGER DEFAULT 0,
  movJJ TEXT COLLATE NOCASE,
  movZY TEXT COLLATE NOCASE,
  movJpg TEXT COLLATE NOCASE,
  movSY INTEGER DEFAULT 0,
  movWhere INTEGER DEFAULT 0,
  movTvb INTEGER DEFAULT 0,
  movLzai INTEGER DEFAULT 0,
  movServer INTEGER DEFAULT 0,
  filePath TEXT COLLATE NOCASE,
  fileName TEXT COLLATE NOCASE,
  fileType TEXT COLLATE NOCASE,
  fileAvgBitRate INTEGER DEFAULT 0,
  click INTEGER DEFAULT 0,
  updateTime DATETIME,
  notAotoDel INTEGER DEFAULT 0,
  movTJ INTEGER DEFAULT 0,
  moverr INTEGER DEFAULT 0,
  movpinyin TEXT COLLATE NOCASE,
  TJdateTime DATETIME,
  movTSDel INTEGER DEFAULT 0,
  movqxd TEXT COLLATE NOCASE
);
-- Library views and the deletion: movNo = 1 [and movType], by updateTime.
CREATE INDEX movlist_movNo_updateTime ON movlist (movNo, updateTime);
CREATE INDEX movlist_movType_movNo_updateTime ON movlist (movType, movNo, updateTime);
-- Duplicate checks, counts, stamps and deletes by title (and episode label).
CREATE INDEX movlist_movName_fileName ON movlist (movName, fileName);
-- Import and episode edits by path.
CREATE INDEX movlist_filePath ON movlist (filePath);

-- Movie types; a type's position in the table is its id.
CREATE TABLE movtype (
  movtype INTEGER PRIMARY KEY,
  typename TEXT COLLATE NOCASE
);

-- Site accounts.
CREATE TABLE movuser (
  id INTEGER PRIMARY KEY,
  username TEXT COLLATE NOCASE,
  password TEXT COLLATE NOCASE,
  userdj INTEGER DEFAULT 0,
  startdate DATETIME,
  enddate DATETIME,
  Online INTEGER DEFAULT 0,
  Onlineip TEXT COLLATE NOCASE,
  Onlinetime DATETIME,
  logincount INTEGER DEFAULT 0,
  userwt TEXT COLLATE NOCASE,
  userhd TEXT COLLATE NOCASE,
  qq TEXT COLLATE NOCASE,
  wbuser INTEGER DEFAULT 0,
  userip TEXT COLLATE NOCASE
);
CREATE INDEX movuser_username ON movuser (username);

-- Who is playing a movie now (written by the site).
CREATE TABLE online (
  zaixian INTEGER DEFAULT 0,
  movname TEXT COLLATE NOCASE,
  movno INTEGER DEFAULT 0,
  userip TEXT COLLATE NOCASE,
  movser INTEGER DEFAULT 0,
  starttime TEXT COLLATE NOCASE,
  starttimeint INTEGER DEFAULT 0,
  username TEXT COLLATE NOCASE
);
CREATE INDEX online_userip ON online (userip);

-- Comments on movies; commentparentid is the movie's MovId.
CREATE TABLE comment (
  commentid INTEGER PRIMARY KEY,
  commentparentid INTEGER DEFAULT 0,
  commentuser TEXT COLLATE NOCASE,
  commenttext TEXT COLLATE NOCASE,
  commentdate DATETIME,
  commentip TEXT COLLATE NOCASE,
  commentreply TEXT COLLATE NOCASE
);
CREATE INDEX comment_commentparentid ON comment (commentparentid);

-- Failed searches (sex 0) and guest-book messages (sex 1).
CREATE TABLE gbook (
  id INTEGER PRIMARY KEY,
  sex INTEGER DEFAULT 0,
  title TEXT COLLATE NOCASE,
  cishu INTEGER DEFAULT 0,
  bookname TEXT COLLATE NOCASE,
  book TEXT COLLATE NOCASE,
  time DATETIME,
  ip TEXT COLLATE NOCASE,
  huifu TEXT COLLATE NOCASE
);
CREATE INDEX gbook_sex_time ON gbook (sex, time);

-- Play records.
CREATE TABLE userclick (
  id INTEGER PRIMARY KEY,
  movid INTEGER DEFAULT 0,
  movname TEXT COLLATE NOCASE,
  movno INTEGER DEFAULT 0,
  username TEXT COLLATE NOCASE,
  userip TEXT COLLATE NOCASE,
  usertime DATETIME
);
CREATE INDEX userclick_usertime ON userclick (usertime);

-- The site's settings, one row (setid 1).
CREATE TABLE movset (
  setid INTEGER PRIMARY KEY,
  movGG TEXT COLLATE NOCASE,
  webname TEXT COLLATE NOCASE,
  banquan TEXT COLLATE NOCASE,
  startwy TEXT COLLATE NOCASE,
  endwy TEXT COLLATE NOCASE,
  enbaledytype INTEGER DEFAULT 0,
  enbaleuser INTEGER DEFAULT 0,
  movdown INTEGER DEFAULT 0,
  updateuserclick INTEGER DEFAULT 0,
  enbalewai INTEGER DEFAULT 0,
  enbalewy INTEGER DEFAULT 0,
  serverurl TEXT COLLATE NOCASE,
  bfqid INTEGER DEFAULT 1,
  landome INTEGER DEFAULT 0,
  landomeurl TEXT COLLATE NOCASE,
  movmod INTEGER DEFAULT 0
);

-- Streaming servers, one row per server number.
CREATE TABLE movSer (
  movSerid INTEGER PRIMARY KEY,
  movserip TEXT COLLATE NOCASE,
  movwebport INTEGER DEFAULT 80,
  movwaiip TEXT COLLATE NOCASE,
  movwaiwebport INTEGER DEFAULT 80,
  movserport INTEGER DEFAULT 8045
);

-- Virtual directories, written by position: drive letter, folder, server number.
CREATE TABLE movPathSet (
  pathpan TEXT COLLATE NOCASE,
  pathname TEXT COLLATE NOCASE,
  pathser INTEGER DEFAULT 1
);

-- Page templates; modvalue 1 marks the default.
CREATE TABLE movweb (
  modname TEXT COLLATE NOCASE,
  modvalue INTEGER DEFAULT 0
);

INSERT INTO movtype (movtype, typename) VALUES
  (1, '动作片'), (2, '喜剧片'), (3, '恐怖片'), (4, '科幻片'), (5, '战争片'), (6, '动画片'),
  (7, '爱情片'), (8, '综艺片'), (9, '剧情片'), (10, '连续剧'), (11, '午夜剧场'), (12, 'MTV'),
  (13, '纪录片'), (14, '720P高清'), (15, '缺省分类'), (16, '缺省分类'), (17, '缺省分类'),
  (18, '缺省分类');

INSERT INTO movset (setid, movGG, webname, banquan, startwy, endwy, enbaledytype, enbaleuser, movdown,
                    updateuserclick, enbalewai, enbalewy, serverurl, bfqid, landome, landomeurl, movmod)
  VALUES (1, '', '', '', '0:00', '0:00', 0, 0, 0, 0, 0, 0, 'no', 1, 0, '', 0);
