-- The queue database data/movie.dat (keyed). Every column is text; the columns
-- stand in the order a0, a1, ... since the loads and the move use positions.

-- Waiting queue, rows in insertion order.
CREATE TABLE dengdai (
  a0 TEXT COLLATE NOCASE,   -- title
  a1 TEXT COLLATE NOCASE,   -- file base name, the key of the row
  a2 TEXT COLLATE NOCASE,   -- entry number in the play list
  a3 TEXT COLLATE NOCASE,   -- category
  a4 TEXT COLLATE NOCASE,   -- region group
  a5 TEXT COLLATE NOCASE,   -- serial status
  a6 TEXT COLLATE NOCASE,   -- year
  a7 TEXT COLLATE NOCASE,   -- size in MB
  a8 TEXT COLLATE NOCASE,   -- episode label
  a9 TEXT COLLATE NOCASE,   -- downloader copy name
  a10 TEXT COLLATE NOCASE,  -- finished file name in the temporary folder
  a11 TEXT COLLATE NOCASE   -- extension
);
CREATE INDEX dengdai_a1 ON dengdai (a1, a0);
CREATE INDEX dengdai_a0_a8 ON dengdai (a0, a8);

-- Downloading queue.
CREATE TABLE zhengzaixiazai (
  a0 TEXT COLLATE NOCASE,   -- title
  a1 TEXT COLLATE NOCASE,   -- file base name, the key of the row
  a2 TEXT COLLATE NOCASE,   -- entry number
  a3 TEXT COLLATE NOCASE,   -- category
  a4 TEXT COLLATE NOCASE,   -- region group
  a5 TEXT COLLATE NOCASE,   -- serial status
  a6 TEXT COLLATE NOCASE,   -- year
  a7 TEXT COLLATE NOCASE,   -- downloaded amount (list only, stored empty)
  a8 TEXT COLLATE NOCASE,   -- speed (list only)
  a9 TEXT COLLATE NOCASE,   -- size in MB
  a10 TEXT COLLATE NOCASE,  -- percent (list only)
  a11 TEXT COLLATE NOCASE,  -- stall counter (list only)
  a12 TEXT COLLATE NOCASE,  -- episode label
  a13 TEXT COLLATE NOCASE,  -- downloader copy name, also its process name
  a14 TEXT COLLATE NOCASE,  -- finished file name in the temporary folder
  a15 TEXT COLLATE NOCASE   -- extension
);
CREATE INDEX zhengzaixiazai_a1 ON zhengzaixiazai (a1, a0);
CREATE INDEX zhengzaixiazai_a0_a12 ON zhengzaixiazai (a0, a12);
