-- YEMT live coding. Put the cursor on a line and press Ctrl-Enter
-- (Cmd-Enter on a Mac) to run it; select several lines to run them together.
print("hello from vova")

-- a loop of four beats at the current tempo, recorded and played
loop = o.create({ beats = 4, db = -6 })
o.record(loop, true)
o.play(loop, true)

-- select these six lines and run them: the pan wanders every half second
sweep = clock.run(function()
  while true do
    o.set(loop, { pan = math.random() * 2 - 1 })
    clock.sleep(0.5)
  end
end)

-- stop the wandering, then look at what the looper holds
clock.cancel(sweep)
for _, id in ipairs(o.list()) do print(id, o.get(id).seconds) end
