# Messages from the MQTT broker: write topics and their payloads.
qv_add_fuzz(fuzz_mqtt_write
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_write_fuzz.cpp
  DEPS qv_mqtt
)

# The decoder's MqttStatus answer, as qvctl mqtt status reads it.
qv_add_fuzz(fuzz_mqtt_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_state_fuzz.cpp
  DEPS qv_mqtt
)
