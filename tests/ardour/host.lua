-- Drives Ardour's own session code (ardour7-lua) for ardour-host.sh:
--   build   DIR                       a session: track Main with the plug-in, track Key feeding its sidechain
--   presets DIR EXPECTED              load each factory preset, wait for Ardour to report its values,
--                                     and find it still unmodified a little later
--   export  DIR OUT NAME FRAMES [SETTINGS]
--                                     the master bus to OUT/NAME.wav: main-played (the plug-in
--                                     off), key-played (Key in Main's place) or settings applied
--   store   DIR VALUES                set values and save the session
--   recall  DIR VALUES                reopen it and read them back
-- Progress goes to stdout one line at a time, flushed, so that the driver can tell
-- which step a hang happened in. A line starting "FAIL " ends the run with status 1.

local NAME = "velmo"
local PLUGIN = "VelmoCompressor"
-- The same plug-in as Ardour finds it in either format.
local LV2 = os.getenv ("VELMO_PLUGIN_FORMAT") == "LV2"
local PLUGIN_ID = LV2 and os.getenv ("VELMO_LV2_URI") or PLUGIN
local PLUGIN_TYPE = LV2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local mode, dir = arg[1], arg[2]

local function say (...)
	print (table.concat ({ ... }, " "))
	io.stdout:flush ()
end

local function fail (...)
	say ("FAIL", ...)
	os.exit (1)
end

local function lines (path)
	local f = assert (io.open (path), "cannot read " .. path)
	local t = {}
	for l in f:lines () do if l ~= "" then t[#t + 1] = l end end
	f:close ()
	return t
end

local function split (s, sep)
	local t = {}
	for part in (s .. sep):gmatch ("(.-)" .. sep) do t[#t + 1] = part end
	return t
end

local function open_session ()
	AudioEngine:set_backend ("None (Dummy)", "", "")
	if not load_session (dir, NAME) then fail ("Ardour could not open the session in " .. dir) end
end

local function plugin_on (route_name)
	local route = Session:route_by_name (route_name)
	if route:isnil () then fail ("no track " .. route_name) end
	local i = 0
	while true do
		local proc = route:nth_plugin (i)
		if proc:isnil () then break end
		if proc:to_insert ():plugin (0):name () == PLUGIN then return proc, route end
		i = i + 1
	end
	fail (PLUGIN .. " is not on track " .. route_name .. " (Ardour did not restore it)")
end

-- Parameter name -> Ardour's parameter number, for the plug-in's input controls. The
-- number counts controls only; the port behind it is nth_parameter's (the same for a
-- VST3, past the audio and atom ports for an LV2).
local function parameter_indices (proc)
	local plug = proc:to_insert ():plugin (0)
	local idx = {}
	for j = 0, plug:parameter_count () - 1 do
		local port = plug:nth_parameter (j, true)
		if plug:parameter_is_input (port) and plug:parameter_is_control (port) then idx[plug:parameter_label (port)] = j end
	end
	return idx
end

local function get (proc, i)
	local v = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
	return v
end

-- Reads "Name<TAB>value" lines, grouped by an optional leading key column.
local function read_values (path, keyed)
	local t, order = {}, {}
	for _, l in ipairs (lines (path)) do
		local c = split (l, "\t")
		if keyed then
			if not t[c[1]] then t[c[1]] = {}; order[#order + 1] = c[1] end
			t[c[1]][c[2]] = tonumber (c[3])
		else
			t[c[1]] = tonumber (c[2]); order[#order + 1] = c[1]
		end
	end
	return t, order
end

-- Names whose values Ardour reports differently from `want`, as "Name got/want".
local function mismatches (proc, idx, want)
	local bad = {}
	for name, v in pairs (want) do
		if idx[name] == nil then
			bad[#bad + 1] = name .. " (Ardour shows no such parameter)"
		else
			local got = get (proc, idx[name])
			if math.abs (got - v) > 1e-4 then bad[#bad + 1] = string.format ("%s %.4f/%.4f", name, got, v) end
		end
	end
	table.sort (bad)
	return bad
end

-- Values may reach Ardour only after the plug-in's deferred notification.
local function wait_for (proc, idx, want, seconds)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + seconds * 1e6
	local bad
	repeat
		bad = mismatches (proc, idx, want)
		if #bad == 0 then return bad end
		ARDOUR.LuaAPI.usleep (20000)
	until ARDOUR.LuaAPI.monotonic_time () > deadline
	return bad
end

-- Nil when the saved session has the plug-in at preset NAME, unchanged since; else
-- what it has instead.
local function preset_state (name)
	local f = assert (io.open (dir .. "/" .. NAME .. ".ardour"), "cannot read the session file")
	local xml = f:read ("a")
	f:close ()
	local from = xml:find ('<Processor [^>]*name="' .. PLUGIN .. '"')
	if not from then return "no " .. PLUGIN .. " processor in the saved session" end
	-- The plug-in's own node (lv2, VST3...), after the insert's maps and sidechain.
	local block = xml:match ("<[%w]+ [^>]*last%-preset%-uri=[^>]*>", from) or ""
	local label = block:match ('last%-preset%-label="([^"]*)"')
	local changed = block:match ('parameter%-changed%-since%-last%-preset="([^"]*)"')
	if label ~= name then return "last preset '" .. tostring (label) .. "'" end
	if changed ~= "0" then return "parameter-changed-since-last-preset=" .. tostring (changed) end
	return nil
end

local function export (path_dir, name, frames)
	local e = Session:simple_export ()
	-- The preset that the driver installs: float WAV at the session rate, no
	-- normalisation, no dither.
	if not e:set_preset ("3d0e5f7a-2c41-4b8e-9d6a-7e5f4c3b2a18") then fail ("Ardour did not find the float WAV export preset") end
	e:set_folder (path_dir)
	e:set_name (name)
	e:set_range (0, frames)
	if not e:run_export () then fail ("Ardour's export of " .. name .. " failed") end
end

if mode == "build" then
	AudioEngine:set_backend ("None (Dummy)", "", "")
	if not create_session (dir, NAME, 48000) then fail ("Ardour could not create a session in " .. dir) end
	local function track (n)
		local l = Session:new_audio_track (2, 2, nil, 1, n, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		if l:size () ~= 1 then fail ("Ardour could not add track " .. n) end
		return l:front ()
	end
	local main, key = track ("Main"), track ("Key")
	local proc = ARDOUR.LuaAPI.new_plugin (Session, PLUGIN_ID, PLUGIN_TYPE, "")
	if proc:isnil () then fail ("Ardour does not know the plug-in " .. PLUGIN_ID) end
	if main:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("Ardour could not insert " .. PLUGIN) end
	local pi = proc:to_insert ()
	if LV2 and pi:plugin (0):unique_id () ~= PLUGIN_ID then fail ("Ardour inserted " .. pi:plugin (0):unique_id () .. ", not the LV2") end
	if not main:add_sidechain (proc) then fail ("Ardour could not add a sidechain input") end
	local sc = pi:sidechain_input ()
	-- Key reaches the plug-in only through its sidechain, not the master bus.
	for c = 0, sc:n_ports ():n_audio () - 1 do
		key:output ():audio (c):disconnect_all ()
		if key:output ():audio (c):connect (sc:audio (c):name ()) ~= 0 then fail ("cannot connect Key to the sidechain") end
	end
	say ("plugin", pi:plugin (0):name (), "inputs", pi:natural_input_streams ():n_audio (),
	     "outputs", pi:natural_output_streams ():n_audio (), "sidechain", sc:n_ports ():n_audio (),
	     "latency", pi:signal_latency ())
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	say ("built")

elseif mode == "presets" then
	open_session ()
	local proc = plugin_on ("Main")
	local plug = proc:to_insert ():plugin (0)
	local idx = parameter_indices (proc)
	local expected, order = read_values (arg[3], true)
	-- One after another, as a user tries them: each sets all seventeen values, so a
	-- load that changed nothing shows as the previous preset's values.
	for _, name in ipairs (order) do
		local pr = plug:preset_by_label (name)
		if not pr then fail ("Ardour lists no preset '" .. name .. "'") end
		say ("preset-start", name)
		if not plug:load_preset (pr) then fail ("Ardour could not load preset '" .. name .. "'") end
		say ("preset-loaded", name)
		local bad = wait_for (proc, idx, expected[name], 5)
		if #bad > 0 then fail ("preset '" .. name .. "': Ardour reports (got/expected) " .. table.concat (bad, ", ")) end
		-- Some cycles later the preset must still stand unmodified, as Ardour's preset
		-- menu shows it (a "*" when a value changed after the load); Lua sees that only
		-- in the saved session.
		ARDOUR.LuaAPI.usleep (300000)
		Session:save_state ("", false, false, false, false, false)
		local modified = preset_state (name)
		if modified then fail ("preset '" .. name .. "': Ardour marks it modified after loading it (" .. modified .. ")") end
		say ("preset-ok", name)
	end
	close_session ()
	say ("presets-done")

elseif mode == "export" then
	-- One export per process: Ardour 7.3's headless export now and then corrupts
	-- its own heap, which the next export or the shutdown trips over.
	open_session ()
	local out, name, frames, settings = arg[3], arg[4], tonumber (arg[5]), arg[6] or ""
	local proc, main = plugin_on ("Main")
	local pi = proc:to_insert ()
	if name == "main-played" then
		-- What Ardour's player delivers to the plug-in.
		pi:deactivate ()
	elseif name == "key-played" then
		-- What it delivers to the sidechain: Key on the master bus in Main's place.
		local key = Session:route_by_name ("Key")
		local master = Session:master_out ():input ()
		for c = 0, 1 do
			main:output ():audio (c):disconnect_all ()
			key:output ():audio (c):disconnect_all ()
			if key:output ():audio (c):connect (master:audio (c):name ()) ~= 0 then fail ("cannot route Key to the master bus") end
		end
	else
		local idx = parameter_indices (proc)
		local want = {}
		for _, setting in ipairs (split (settings, ",")) do
			if setting ~= "" then
				local kv = split (setting, "=")
				if idx[kv[1]] == nil then fail ("no parameter " .. kv[1]) end
				ARDOUR.LuaAPI.set_processor_param (proc, idx[kv[1]], tonumber (kv[2]))
				want[kv[1]] = tonumber (kv[2])
			end
		end
		local bad = wait_for (proc, idx, want, 2)
		if #bad > 0 then fail ("case " .. name .. ": settings did not take: " .. table.concat (bad, ", ")) end
	end
	say ("block", Session:get_block_size ())
	say ("export-start", name)
	export (out, name, frames)
	say ("export-done", name)
	close_session ()

elseif mode == "store" then
	open_session ()
	local proc = plugin_on ("Main")
	local idx = parameter_indices (proc)
	local want = read_values (arg[3], false)
	for name, v in pairs (want) do
		if idx[name] == nil then fail ("no parameter " .. name) end
		ARDOUR.LuaAPI.set_processor_param (proc, idx[name], v)
	end
	local bad = wait_for (proc, idx, want, 2)
	if #bad > 0 then fail ("values did not take before saving: " .. table.concat (bad, ", ")) end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	say ("stored")

elseif mode == "recall" then
	open_session ()
	local proc = plugin_on ("Main")
	local idx = parameter_indices (proc)
	local bad = wait_for (proc, idx, read_values (arg[3], false), 2)
	if #bad > 0 then fail ("after reopening, Ardour reports (got/saved) " .. table.concat (bad, ", ")) end
	close_session ()
	say ("recalled")

else
	fail ("unknown mode " .. tostring (mode))
end
